#include "app/command_line.h"

#include <array>
#include <string_view>

namespace quobrel {

namespace {

// The options of Qt itself that a window of this program takes on Linux
// (Qt Core, Gui and Widgets, and the X11 plugin), as Qt 6 reads them.
struct QtOption {
    std::string_view name;   // without its dash
    std::string_view value;  // the value's name; empty for none
    // The value in the next argument; also after "=" in the same one.
    enum class Form { kFlag, kNext, kNextOrEquals, kEquals } form;
    std::string_view what;
};
constexpr std::array<QtOption, 22> kQtOptions{{
    {"platform", "NAME[:OPTIONS]", QtOption::Form::kNext, "the window system: xcb, wayland, offscreen ..."},
    {"platformpluginpath", "PATH", QtOption::Form::kNext, "where to look for window system plugins"},
    {"platformtheme", "THEME", QtOption::Form::kNext, "the platform theme"},
    {"plugin", "PLUGIN", QtOption::Form::kNext, "an extra plugin to load (input devices)"},
    {"style", "STYLE", QtOption::Form::kNextOrEquals, "the widget style, such as Fusion"},
    {"stylesheet", "FILE", QtOption::Form::kNextOrEquals, "a Qt style sheet"},
    {"widgetcount", "", QtOption::Form::kFlag, "count the widgets left at exit (debugging)"},
    {"reverse", "", QtOption::Form::kFlag, "lay the window out right to left"},
    {"qwindowgeometry", "GEOMETRY", QtOption::Form::kNext, "the window's place and size, as WxH+X+Y"},
    {"qwindowicon", "ICON", QtOption::Form::kNext, "the window's icon"},
    {"qwindowtitle", "TITLE", QtOption::Form::kNext, "the window's title"},
    {"session", "SESSION", QtOption::Form::kNext, "restore a session"},
    {"testability", "", QtOption::Form::kFlag, "load the testability plugin"},
    {"qmljsdebugger", "PORT", QtOption::Form::kEquals, "the QML debugger (unused here)"},
    {"display", "DISPLAY", QtOption::Form::kNext, "X11: the X display, in place of $DISPLAY"},
    {"geometry", "GEOMETRY", QtOption::Form::kNext, "X11: the same as -qwindowgeometry"},
    {"title", "TITLE", QtOption::Form::kNext, "X11: the same as -qwindowtitle"},
    {"icon", "ICON", QtOption::Form::kNext, "X11: the same as -qwindowicon"},
    {"name", "NAME", QtOption::Form::kNext, "X11: the window's resource name"},
    {"visual", "VISUAL", QtOption::Form::kNext, "X11: the visual, such as TrueColor"},
    {"nograb", "", QtOption::Form::kFlag, "X11: never grab the pointer or keyboard"},
    {"dograb", "", QtOption::Form::kFlag, "X11: grab them even under a debugger"},
}};

CommandLine Wrong(std::string what) {
    CommandLine line;
    line.action = CommandLine::Action::kWrong;
    line.wrong = std::move(what);
    return line;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    std::string chosen;  // the option of the action, as given
    const auto choose = [&](CommandLine::Action action, const std::string& option) {
        if (line.action != CommandLine::Action::kWindow) return false;
        line.action = action;
        chosen = option;
        return true;
    };
    bool options_end = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (options_end || arg.size() < 2 || arg[0] != '-') return Wrong("unexpected argument " + Quoted(arg));
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") return {CommandLine::Action::kHelp, {}, {}, {}};
        if (arg == "--help-all") return {CommandLine::Action::kHelpAll, {}, {}, {}};
        if (arg == "-v" || arg == "--version") return {CommandLine::Action::kVersion, {}, {}, {}};

        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const bool attached = equals != std::string::npos;
        // The value after "=", or else the next argument, whatever it begins with.
        const auto value = [&](std::string& into) {
            if (attached) {
                into = arg.substr(equals + 1);
                return true;
            }
            if (i + 1 >= arguments.size()) return false;
            into = arguments[++i];
            return true;
        };
        if (name == "--list" || name == "--play" || name == "--export") {
            const auto action = name == "--list"   ? CommandLine::Action::kList
                                : name == "--play" ? CommandLine::Action::kPlay
                                                   : CommandLine::Action::kExport;
            if (!choose(action, name)) return Wrong(Quoted(chosen) + " and " + Quoted(name) + " cannot be given together");
            if (action == CommandLine::Action::kList) {
                if (attached) return Wrong("option '--list' takes no value");
                continue;
            }
            if (!value(line.signal)) return Wrong("option " + Quoted(name) + " needs a signal");
            if (action == CommandLine::Action::kExport) {
                if (i + 1 >= arguments.size()) return Wrong("option '--export' needs a signal and a file");
                line.file = arguments[++i];
            }
            continue;
        }

        // Qt's, with one dash or two.
        const std::string bare = name.substr(name.starts_with("--") ? 2 : 1);
        const QtOption* qt = nullptr;
        for (const QtOption& o : kQtOptions)
            if (o.name == bare) qt = &o;
        if (!qt) return Wrong("unrecognized option " + Quoted(arg));
        std::string ignored;
        switch (qt->form) {
            case QtOption::Form::kFlag:
                if (attached) return Wrong("unrecognized option " + Quoted(arg));
                break;
            case QtOption::Form::kEquals:
                if (!attached) return Wrong("option " + Quoted(name) + " needs its value after '='");
                break;
            case QtOption::Form::kNext:
                // Qt takes these only as two arguments: "-platform=xcb" would be lost on it.
                if (attached) return Wrong("unrecognized option " + Quoted(arg) + " (give the value after a blank)");
                [[fallthrough]];
            case QtOption::Form::kNextOrEquals:
                if (!value(ignored)) return Wrong("option " + Quoted(name) + " needs a value");
                break;
        }
    }
    return line;
}

std::string HelpText(bool with_qt_options) {
    std::string text =
        "Usage: quobrel [options]\n"
        "       quobrel --list\n"
        "       quobrel --play SIGNAL\n"
        "       quobrel --export SIGNAL FILE\n"
        "The horn signals of the Swedish army, with their cards and melodies.\n"
        "The melodies are new settings written for this program in the style\n"
        "of the army's calls, not the army's own notes, played with a trumpet sound.\n"
        "\n"
        "Without options it opens its window. These open none, and need no display:\n"
        "  --list                Print the 22 signals, one a line: number and name.\n"
        "  --play SIGNAL         Play SIGNAL on the sound server, as Play in the\n"
        "                        window does, and return when it has rung out.\n"
        "  --export SIGNAL FILE  Write what --play would play to FILE, a WAV or\n"
        "                        FLAC file by its extension (.wav, .flac), at\n"
        "                        44.1 kHz in stereo, with no sound server.\n"
        "SIGNAL is a number from 1 to 22 or a name as --list prints it, in any\n"
        "letter case, with or without the marks of å, ä and ö, and with _ for a\n"
        "blank (Eld_upphör, \"eld upphor\"); the start of a name will do when no\n"
        "other begins so (\"Tre\").\n"
        "\n"
        "Options:\n"
        "  -h, --help            Displays help on commandline options.\n"
        "  --help-all            Displays help including Qt specific options.\n"
        "  -v, --version         Displays version information.\n";
    if (with_qt_options) {
        text += "\nQt's options, for the window (with one dash or two):\n";
        for (const QtOption& o : kQtOptions) {
            std::string form = "  -" + std::string(o.name);
            if (!o.value.empty()) form += (o.form == QtOption::Form::kEquals ? "=" : " ") + std::string(o.value);
            if (form.size() < 30) form.resize(30, ' ');
            else form += "\n" + std::string(30, ' ');
            text += form + std::string(o.what) + "\n";
        }
    }
    text +=
        "\n"
        "Exit status: 0 when the signal was played (or written) to its end;\n"
        "1 when it could not be, with one line on standard error saying why;\n"
        "2 for a wrong option or an unknown or ambiguous signal; 130, 143 or 129\n"
        "when SIGINT, SIGTERM or SIGHUP ended it (faded at once).\n"
        "\n"
        "Examples:\n"
        "  quobrel --play \"Eld upphör\"\n"
        "  quobrel --export Tapto tapto.flac\n"
        "  systemd-run --user --on-calendar='*-*-* 06:30' quobrel --play Revelj\n"
        "      Revelj at 06:30 every day, from the user's own systemd, for as long\n"
        "      as it runs (man quobrel shows a .timer unit that stays).\n"
        "  30 6 * * * XDG_RUNTIME_DIR=/run/user/$(id -u) quobrel --play Revelj\n"
        "      The same as a line of crontab -e: cron does not tell where the\n"
        "      sound server is.\n";
    return text;
}

}  // namespace quobrel
