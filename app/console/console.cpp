#include "app/console/console.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/console/console_toolkit.h"
#include "app/hornet.h"
#include "app/qt/deferred_media.h"
#include "catalogue/catalogue.h"
#include "catalogue/signal_names.h"
#include "playback/sound_file.h"

namespace quobrel {

namespace {

std::string Label(int number) { return std::string(kSignals[static_cast<std::size_t>(number - 1)].label); }

// The signals that end the program, kept for the export's render to see.
std::atomic<bool> g_cancel{false};
volatile std::sig_atomic_t g_signal = 0;
extern "C" void OnEndingSignal(int s) {
    if (!g_signal) g_signal = s;
    g_cancel.store(true);
}

}  // namespace

int PlayingsOf(int number) { return number >= 8 && number <= 10 ? number - 6 : 1; }

int ListSignals() {
    for (const SignalEntry& s : kSignals) std::printf("%d  %s\n", s.number, std::string(s.label).c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int ChosenSignal(const std::string& name) {
    const SignalChoice choice = FindSignal(name);
    if (choice.number) return choice.number;
    // Standard error takes the lines below: list them there too.
    const auto list = [&] {
        for (int n : choice.near)
            std::fprintf(stderr, "  %d  %s\n", n, Label(n).c_str());
    };
    bool digits = !name.empty();
    for (char c : name) digits = digits && ((c >= '0' && c <= '9') || c == ' ');
    if (digits)
        std::fprintf(stderr, "quobrel: there is no signal %s: they are numbered 1 to %d (quobrel --list)\n",
                     name.c_str(), kSignalCount);
    else if (choice.ambiguous)
        std::fprintf(stderr, "quobrel: '%s' may be any of these signals; say which:\n", name.c_str());
    else if (!choice.near.empty())
        std::fprintf(stderr, "quobrel: no signal is called '%s'; the nearest:\n", name.c_str());
    else
        std::fprintf(stderr, "quobrel: no signal is called '%s' (quobrel --list lists them)\n", name.c_str());
    list();
    return 0;
}

int PlaySignal(const std::string& name, const std::string& module_from_bin) {
    const int number = ChosenSignal(name);
    if (!number) return 2;
    // Before any thread starts, so that every thread has them blocked and
    // they come to the toolkit as events.
    const sigset_t ending = ConsoleToolkit::EndingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    // Declared in this order so that the engine, which calls the toolkit,
    // is gone before it.
    ConsoleToolkit toolkit(true);
    MediaModuleHooks hooks;
    hooks.wake = [&toolkit] { toolkit.Wake(); };
    hooks.failed = [&toolkit](const std::string& file, Problem problem, const std::string& why) {
        toolkit.Failed(file, problem, why);
    };
    hooks.silent = [&toolkit] { toolkit.FellSilent(); };
    DeferredMedia media(MediaModulePath(toolkit.ProgramFolder(), module_from_bin), hooks);
    media.Start();  // loads while the files are looked for
    Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);

    hornet.Form_Load();
    toolkit.Select(number - 1);
    hornet.HornPer_Click();
    toolkit.HandlePending();
    if (!toolkit.signal()) hornet.PlayNow_Click();
    // Until the last playing has rung out, and the output closed after it.
    while (!toolkit.signal() && !toolkit.failed() && !(toolkit.silent() && !hornet.Playing)) toolkit.WaitForEvents();
    hornet.Quit_Click();
    const int status = toolkit.signal() ? 128 + toolkit.signal() : toolkit.failed() ? 1 : 0;
    // As the window does: a sound engine still loading (a slow disk) would
    // hold the exit until it is loaded, and nothing of it has been heard.
    if (media.Loading()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

int ExportSignal(const std::string& name, const std::string& file, const std::string& module_from_bin) {
    const int number = ChosenSignal(name);
    if (!number) return 2;
    const std::optional<SoundFormat> format = SoundFormatOfName(file);
    if (!format) {
        std::fprintf(stderr, "quobrel: cannot tell which kind of sound file %s is to be: name it .wav or .flac\n",
                     file.c_str());
        return 2;
    }
    struct sigaction on_end {};
    on_end.sa_handler = &OnEndingSignal;
    on_end.sa_flags = SA_RESTART;
    sigemptyset(&on_end.sa_mask);
    const sigset_t ending = ConsoleToolkit::EndingSignals();
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&ending, s)) sigaction(s, &on_end, nullptr);
    // A file size limit then refuses the write, which says so, rather than
    // ending the program with its file half-written.
    std::signal(SIGXFSZ, SIG_IGN);

    // The file the window would play, looked for in the same places.
    ConsoleToolkit toolkit(false);
    DeferredMedia unused({}, {});
    Hornet hornet(toolkit, unused);
    hornet.Form_Load();
    const std::string midi = hornet.SignalFiles(number);

    const auto failed = [&](const std::string& why) {
        std::fprintf(stderr, "quobrel: cannot export \"%s\" from %s to %s: %s\n", Label(number).c_str(), midi.c_str(),
                     file.c_str(), why.c_str());
        return 1;
    };
    const Result<const MediaModuleEntry*> entry = LoadMediaModule(MediaModulePath(toolkit.ProgramFolder(), module_from_bin));
    if (!entry) return failed(entry.reason());
    MediaExport request;
    request.midi = midi;
    request.times = PlayingsOf(number);
    request.file = file;
    request.format = *format;
    request.cancel = &g_cancel;
    const Result<> written = entry.value()->export_file(request);
    if (g_signal) return 128 + g_signal;
    return written ? 0 : failed(written.reason());
}

}  // namespace quobrel
