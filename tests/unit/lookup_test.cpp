// A user's own file, as the real file system holds it: which entry of a data
// folder is taken for a signal's name, what Play then says of it, and when the
// folder itself cannot be looked in.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "playback/midi_file.h"
#include "tests/fakes/smf.h"

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;

// Runs what as a user whom permission bits bind: as itself when it is one;
// as root (CI runs so) in a child process that has become nobody first.
std::string AsAUser(const std::function<std::string()>& what) {
    if (::geteuid() != 0) return what();
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
        const std::string said = dropped && ::geteuid() != 0 ? what() : "could not become nobody";
        for (std::size_t done = 0; done < said.size();) {
            const ssize_t n = ::write(out[1], said.data() + done, said.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return said;
}

void Put(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}
Bytes Tune() { return Smf(0, 96).Track({Smf::On(0, 60), Smf::Off(96, 60), Smf::End(0)}).Build(); }
void Tune(const fs::path& path) { Put(path, Tune()); }

struct EntryCase {
    const char* name;
    std::function<void(const fs::path& folder)> make;  // fills the data folder, which exists and is empty
    const char* wanted;   // the signal's file name looked for
    const char* found;    // the entry taken, "" for none
    const char* reason;   // what Play says of it ("plays" when it plays)
    const char* problem;  // what is said of the folder, "" for nothing
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class Entry : public ::testing::TestWithParam<EntryCase> {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "quobrel-lookup-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        fs::permissions(root_, fs::perms(0755));  // nobody must reach it
        fs::create_directory(folder());
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(folder(), fs::perms(0755), ec);
        for (const fs::path& p : fs::recursive_directory_iterator(root_, ec))
            if (!fs::is_symlink(fs::symlink_status(p, ec))) fs::permissions(p, fs::perms(0755), ec);
        fs::remove_all(root_, ec);
    }
    fs::path folder() const { return root_ / "quobrel"; }
    fs::path root_;
};

TEST_P(Entry, IsTakenOrPassedOverAsTheUserWouldExpect) {
    const EntryCase& c = GetParam();
    c.make(folder());
    const std::string folder_path = folder().string();
    const std::string said = AsAUser([&] {
        const midi::FolderEntry e = midi::FindInFolder(folder_path, c.wanted);
        std::string reason;
        if (!e.path.empty()) {
            const midi::ReadResult r = midi::ReadFile(e.path);
            reason = r.ok() ? "plays" : r.reason();
        }
        // The same rule when a path is opened at Play (the program's own folder).
        return e.path + "\n" + reason + "\n" + e.problem + "\n" + midi::ResolveLetterCase(folder_path + "/" + c.wanted);
    });
    const std::string found = *c.found ? folder_path + "/" + c.found : "";
    const std::string expected =
        found + "\n" + c.reason + "\n" + c.problem + "\n" + (found.empty() ? folder_path + "/" + c.wanted : found);
    EXPECT_EQ(said, expected);
}

using P = const fs::path&;
// The names as macOS writes them: decomposed, a letter and its combining mark.
const char kNfd[] = "Marsch_frama\u030At.mid";
const char kNfdCapitals[] = "MARSCH_FRAMA\u030AT.MID";

INSTANTIATE_TEST_SUITE_P(
    Folder, Entry,
    ::testing::Values(
        EntryCase{"ExactName", [](P f) { Tune(f / "Halt.mid"); }, "Halt.mid", "Halt.mid", "plays", ""},
        EntryCase{"DecomposedName", [](P f) { Tune(f / kNfd); }, "Marsch_framåt.mid", kNfd, "plays", ""},
        EntryCase{"DecomposedInCapitals", [](P f) { Tune(f / kNfdCapitals); }, "Marsch_framåt.mid", kNfdCapitals,
                  "plays", ""},
        EntryCase{"ComposedEntryForADecomposedName", [](P f) { Tune(f / "Eld_upphör.mid"); }, "Eld_uppho\u0308r.mid",
                  "Eld_upphör.mid", "plays", ""},
        EntryCase{"ComposedCapitals", [](P f) { Tune(f / "UPPSTÄLLNING.MID"); }, "Uppställning.mid",
                  "UPPSTÄLLNING.MID", "plays", ""},
        EntryCase{"CapitalInsideTheWord", [](P f) { Tune(f / "kungl_livregementets_grenadjärers_igenkänningssignal.mid"); },
                  "Kungl_Livregementets_Grenadjärers_IgenKänningssignal.Mid",
                  "kungl_livregementets_grenadjärers_igenkänningssignal.mid", "plays", ""},
        EntryCase{"ALinkToAFile",
                  [](P f) {
                      Tune(f / "elsewhere.mid");
                      fs::create_symlink("elsewhere.mid", f / "Halt.mid");
                  },
                  "Halt.mid", "Halt.mid", "plays", ""},
        EntryCase{"ExactBeforeAnotherCase",
                  [](P f) {
                      Tune(f / "HALT.MID");
                      Tune(f / "Halt.mid");
                  },
                  "Halt.mid", "Halt.mid", "plays", ""},
        EntryCase{"FirstInByteOrderOfTheOthers",
                  [](P f) {
                      Tune(f / "halt.mid");
                      Tune(f / "HALT.MID");
                  },
                  "Halt.mid", "HALT.MID", "plays", ""},
        // Taken all the same, and Play says what is wrong with each.
        EntryCase{"DanglingLink", [](P f) { fs::create_symlink("gone.mid", f / "Halt.mid"); }, "Halt.mid", "Halt.mid",
                  "a symbolic link whose target does not exist", ""},
        EntryCase{"DanglingLinkInAnotherCase", [](P f) { fs::create_symlink("/nonexistent", f / "HALT.MID"); },
                  "Halt.mid", "HALT.MID", "a symbolic link whose target does not exist", ""},
        EntryCase{"LinkLoop", [](P f) { fs::create_symlink("Halt.mid", f / "Halt.mid"); }, "Halt.mid", "Halt.mid",
                  "Too many levels of symbolic links", ""},
        EntryCase{"AFolder", [](P f) { fs::create_directory(f / "Halt.mid"); }, "Halt.mid", "Halt.mid",
                  "a folder, not a file", ""},
        EntryCase{"ALinkToAFolder", [](P f) { fs::create_directory_symlink("/tmp", f / "Halt.mid"); }, "Halt.mid",
                  "Halt.mid", "a folder, not a file", ""},
        EntryCase{"UnreadableFile",
                  [](P f) {
                      Tune(f / "Halt.mid");
                      fs::permissions(f / "Halt.mid", fs::perms::none);
                  },
                  "Halt.mid", "Halt.mid", "Permission denied", ""},
        EntryCase{"AFifo", [](P f) { ASSERT_EQ(::mkfifo((f / "Halt.mid").c_str(), 0644), 0); }, "Halt.mid", "Halt.mid",
                  "not a regular file", ""},
        EntryCase{"NotAMidiFile", [](P f) { Put(f / "Halt.mid", {'h', 'e', 'j', '\n'}); }, "Halt.mid", "Halt.mid",
                  "not a MIDI file", ""},
        EntryCase{"Empty", [](P f) { Put(f / "Halt.mid", {}); }, "Halt.mid", "Halt.mid", "empty file", ""},
        EntryCase{"TooLarge",
                  [](P f) {
                      Tune(f / "Halt.mid");
                      fs::resize_file(f / "Halt.mid", midi::kMaxFileBytes + 1);
                  },
                  "Halt.mid", "Halt.mid", "larger than 4 MB", ""},
        // Names that are not the signal's.
        EntryCase{"OnlyOtherNames",
                  [](P f) {
                      for (const char* n : {"Halt.midi", "Hal.mid", "Hält.mid", "Halt.mid.bak", "Halt .mid"}) Tune(f / n);
                      fs::create_directory(f / "old");
                      Tune(f / "old" / "Halt.mid");
                  },
                  "Halt.mid", "", "", ""},
        EntryCase{"NotUtf8", [](P f) { Tune(f / "Marsch_fram\xE5t.mid"); }, "Marsch_framåt.mid", "", "", ""},
        // The folder itself.
        EntryCase{"NoFolder", [](P f) { fs::remove(f); }, "Halt.mid", "", "", ""},
        EntryCase{"FolderThatCannotBeEntered",
                  [](P f) {
                      Tune(f / "Halt.mid");
                      fs::permissions(f, fs::perms::none);
                  },
                  "Halt.mid", "", "", "Permission denied"},
        EntryCase{"FolderThatCannotBeListedHoldingTheExactName",
                  [](P f) {
                      Tune(f / "Halt.mid");
                      fs::permissions(f, fs::perms(0311));
                  },
                  "Halt.mid", "Halt.mid", "plays", ""},
        EntryCase{"FolderThatCannotBeListedHoldingAnotherCase",
                  [](P f) {
                      Tune(f / "HALT.MID");
                      fs::permissions(f, fs::perms(0311));
                  },
                  "Halt.mid", "", "", "Permission denied"},
        EntryCase{"AFileWhereTheFolderShouldBe",
                  [](P f) {
                      fs::remove(f);
                      Tune(f);
                  },
                  "Halt.mid", "", "", "Not a directory"}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quobrel::testing
