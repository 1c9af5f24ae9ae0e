#pragma once

#include <string>

namespace quobrel {

// The window services Hornet relies on. One implementation over Qt Widgets,
// one scriptable fake for tests. All calls belong to the window's thread.
class Toolkit {
public:
    virtual ~Toolkit() = default;

    // Folder of the running executable, symbolic links resolved, in the bytes
    // the file system names it (UTF-8 as a rule, but not always),
    // without a trailing "/" unless it is the root.
    virtual std::string ProgramFolder() = 0;

    // Where a user's own signal files are looked for. The value of a variable
    // of the program's environment, as bytes ("" when it is not set), and the
    // entry of folder named name, of any kind, in either Unicode normalization
    // form and any letter case.
    struct FolderEntry {
        std::string path;     // "" when the folder holds none
        std::string problem;  // why the folder could not be looked in, "" when it could or is not there
    };
    virtual std::string EnvironmentValue(const std::string& name) = 0;
    virtual FolderEntry FileInFolder(const std::string& folder, const std::string& name) = 0;

    // The signal list.
    virtual void ListAppendRow(const std::string& text) = 0;
    // Row just selected, counted from 0; -1 when the list reports none.
    virtual int ListSelectedRow() = 0;

    // The card holders and the card display. A picture is named by the card it shows.
    virtual int HolderPicture(int holder) = 0;
    virtual void DisplaySetPicture(int picture) = 0;

    virtual void TimerEnable(bool on) = 0;

    // Tells the person at the window, in a sentence of the window's language,
    // why Play is not heard: until another signal is selected or a start
    // succeeds, when it is called with "".
    virtual void ShowPlayProblem(const std::string& text) = 0;
    // The same failure for standard error, in the libraries' words: signal is
    // its number (0 when unknown). The window names the file there; a player
    // without a window, which says nothing else, names the signal too.
    virtual void ReportCannotPlay(int signal, const std::string& file, const std::string& why);

    // Sleeps until at least one event is pending (a user action, a timer tick,
    // a wake-up posted from another thread), then handles every pending event.
    virtual void WaitForEvents() = 0;

    virtual void ShowWindow() = 0;
    // Runs Form_Unload unless it is already running.
    virtual void UnloadWindow() = 0;
    // No handler of any kind runs after this.
    virtual void EndProgram() = 0;
};

}  // namespace quobrel
