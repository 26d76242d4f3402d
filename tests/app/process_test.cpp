// The real program as a process. Whatever might start a check run runs it under
// `unshare --net`, in a fresh network namespace with no network at all, so no test ever
// sends to the machine's own network; those tests need root and are skipped without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "child_process.h"
#include "platform/single_instance.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kFirstLine = "开始检查用户网络环境...";

// A private session: the single-instance lock lives in $XDG_RUNTIME_DIR.
class Session {
public:
    Session() {
        char pattern[] = "/tmp/linksurvey-session-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    ~Session() { std::filesystem::remove_all(dir_); }
    const std::string& Dir() const { return dir_; }
    std::string LockPath() const { return dir_ + "/PlixEnvironmentCheckTool.lock"; }

    // True when some process holds the lock. Read from /proc/locks: trying the lock here
    // could make a copy that starts at that moment believe it is the second one.
    bool LockHeld() const {
        struct stat st;
        if (stat(LockPath().c_str(), &st) != 0)
            return false;
        char id[64];
        std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            if (line.find("FLOCK") != std::string::npos && line.find(id) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    std::string dir_;
};

bool IsRoot() {
    return geteuid() == 0;
}

// The program's command line, inside an empty network namespace whenever we can make one.
std::vector<std::string> Command(std::vector<std::string> args,
                                 const std::string& binary = LINKSURVEY_BINARY) {
    std::vector<std::string> argv;
    if (IsRoot())
        argv = {"unshare", "--net", "--"};
    argv.push_back(binary);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::map<std::string, std::string> Environment(const Session& session, bool gui = false) {
    std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", session.Dir()}};
    if (gui)
        env["QT_QPA_PLATFORM"] = "offscreen";
    return env;
}

// Options that never start a run: safe in any namespace.
struct OptionRow {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* stdoutHas;  // null: standard output must be empty
    bool oneErrorLine;
};

const OptionRow kOptionRows[] = {
    {"Version", {"--version"}, 0, "LinkSurvey 1.0.0.1\n", false},
    {"Help", {"--help"}, 0, "--text", false},
    {"ShortHelp", {"-h"}, 0, "--version", false},
    {"UnknownOption", {"--bogus"}, 2, nullptr, true},
    {"StrayArgumentAfterText", {"--text", "now"}, 2, nullptr, true},
};

void PrintTo(const OptionRow& row, std::ostream* os) {
    *os << row.name;
}

class Options : public testing::TestWithParam<OptionRow> {};

TEST_P(Options, AnswerWithoutStartingARun) {
    const OptionRow& row = GetParam();
    Session session;
    ChildProcess child(Command(row.args), Environment(session));
    ASSERT_TRUE(child.Started());
    const std::optional<int> status = child.Wait(10s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), row.status);
    if (row.stdoutHas != nullptr) {
        EXPECT_NE(child.Out().find(row.stdoutHas), std::string::npos) << child.Out();
    } else {
        EXPECT_EQ(child.Out(), "");
    }
    if (row.oneErrorLine) {
        ASSERT_FALSE(child.Err().empty());
        EXPECT_EQ(child.Err().find('\n'), child.Err().size() - 1) << child.Err();
    }
    EXPECT_FALSE(std::filesystem::exists(session.LockPath()));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Options, testing::ValuesIn(kOptionRows),
                         [](const auto& info) { return std::string(info.param.name); });

class RealRun : public testing::Test {
protected:
    void SetUp() override {
        if (!IsRoot())
            GTEST_SKIP() << "needs root for a private network namespace";
    }
    Session session_;
};

// A second text run must not look like a pass to the script that started it. The first
// copy is stopped (SIGSTOP) while it holds the guard, so the overlap does not depend on timing.
TEST_F(RealRun, SecondTextCopySaysSoAndCannotStart) {
    ChildProcess first(Command({"--text"}), Environment(session_));
    ASSERT_TRUE(first.WaitForOutput(kFirstLine, 10s));
    first.Signal(SIGSTOP);
    ASSERT_TRUE(session_.LockHeld());

    ChildProcess second(Command({"--text"}), Environment(session_));
    const std::optional<int> status = second.Wait(5s);
    first.Signal(SIGCONT);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_EQ(second.Out(), "");
    EXPECT_NE(second.Err().find("another LinkSurvey is running"), std::string::npos)
        << second.Err();
    EXPECT_EQ(second.Err().find('\n'), second.Err().size() - 1) << second.Err();

    const std::optional<int> firstStatus = first.Wait(20s);
    ASSERT_TRUE(firstStatus.has_value());
    EXPECT_EQ(first.Out(), "开始检查用户网络环境......连接到网络失败\n") << "the first run goes on";
}

// Without $XDG_RUNTIME_DIR the guard lives under the user's own state directory. A lock
// that another user planted and holds in /tmp, where older builds kept it, stops nothing.
TEST_F(RealRun, LockPlantedInTmpByAnotherUserDoesNotStopTheTool) {
    const std::string planted =
        "/tmp/PlixEnvironmentCheckTool-" + std::to_string(getuid()) + ".lock";
    if (std::filesystem::exists(planted))
        GTEST_SKIP() << planted << " exists already; not touching it";
    const int fd = open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);  // nobody's
    ASSERT_EQ(fchmod(fd, 0666), 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

    ChildProcess run(Command({"--text"}), {{"HOME", session_.Dir()}},
                     {"XDG_RUNTIME_DIR", "XDG_STATE_HOME"});
    const std::optional<int> status = run.Wait(20s);
    close(fd);
    unlink(planted.c_str());
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1) << run.Err();
    EXPECT_EQ(run.Out().rfind(kFirstLine, 0), 0u) << run.Out();

    const std::string dir = session_.Dir() + "/.local/state/linksurvey";
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(dir + "/PlixEnvironmentCheckTool.lock"));
}

TEST_F(RealRun, TextModeWithoutNetworkEndsAfterTheConnectivityCheck) {
    ChildProcess run(Command({"--text"}), Environment(session_));
    const std::optional<int> status = run.Wait(20s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(run.Out(), "开始检查用户网络环境......连接到网络失败\n");
}

TEST_F(RealRun, NoDisplayFallsBackToTextWithOneNotice) {
    ChildProcess run(Command({}), Environment(session_),
                     {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    const std::optional<int> status = run.Wait(20s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(run.Out().rfind(kFirstLine, 0), 0u) << run.Out();
#ifdef LINKSURVEY_HAS_GUI
    EXPECT_NE(run.Err().find("text mode"), std::string::npos);
    EXPECT_EQ(run.Err().find('\n'), run.Err().size() - 1) << run.Err();
#else
    EXPECT_EQ(run.Err(), "") << "a text-only build has no display to miss";
#endif
}

// The first Ctrl+C lands in the 800 ms pause before the connectivity check: that check still
// runs, its outcome is not shown, and the run counts as ended early.
TEST_F(RealRun, CtrlCStopsAfterTheRunningCheck) {
    ChildProcess run(Command({"--text"}), Environment(session_));
    ASSERT_TRUE(run.WaitForOutput(kFirstLine, 10s));
    run.Signal(SIGINT);
    const std::optional<int> status = run.Wait(20s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(run.Out(), std::string(kFirstLine) + "\n");
}

TEST_F(RealRun, SecondCtrlCEndsAtOnce) {
    ChildProcess run(Command({"--text"}), Environment(session_));
    ASSERT_TRUE(run.WaitForOutput(kFirstLine, 10s));
    run.Signal(SIGINT);
    std::this_thread::sleep_for(100ms);  // two pending SIGINTs would merge into one
    run.Signal(SIGINT);
    const std::optional<int> status = run.Wait(20s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGINT);
}

#ifdef LINKSURVEY_HAS_GUI
// Runs a tool over a file and returns its standard output.
std::string ToolOutput(const std::vector<std::string>& argv) {
    ChildProcess tool(argv, {});
    const std::optional<int> status = tool.Wait(10s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << tool.Err();
    return tool.Out();
}

// Text mode, --help and --version map no Qt: the program does not link it.
TEST(DialogModule, ProgramLinksNoQt) {
    const std::string dynamic = ToolOutput({"readelf", "-d", LINKSURVEY_BINARY});
    EXPECT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("Qt"), std::string::npos) << dynamic;
}

// The module hands the program its entry and nothing else.
TEST(DialogModule, ExportsOnlyItsEntry) {
    const std::string symbols = ToolOutput(
        {"nm", "-D", "--defined-only", "--format=just-symbols", LINKSURVEY_DIALOG_MODULE});
    EXPECT_EQ(symbols, "linksurvey_dialog_main\n");
}

// Every engine symbol the module needs comes from the real program, bound at once: preloaded
// with immediate binding, a symbol the program does not export ends it before main with
// "symbol lookup error". --version starts no run.
TEST(DialogModule, BindsEverySymbolAgainstTheProgram) {
    Session session;
    ChildProcess child({LINKSURVEY_BINARY, "--version"},
                       {{"XDG_RUNTIME_DIR", session.Dir()},
                        {"LD_BIND_NOW", "1"},
                        {"LD_PRELOAD", LINKSURVEY_DIALOG_MODULE}});
    const std::optional<int> status = child.Wait(10s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << child.Err();
    EXPECT_EQ(child.Out(), "LinkSurvey 1.0.0.1\n");
    EXPECT_EQ(child.Err(), "");
}

// The program copied away from its dialog module says in one line why the dialog cannot be
// loaded, and runs text mode instead.
TEST_F(RealRun, WithoutItsDialogModuleRunsTextModeWithOneNotice) {
    const std::string alone = session_.Dir() + "/bin/linksurvey";
    std::filesystem::create_directories(session_.Dir() + "/bin");
    std::filesystem::copy_file(LINKSURVEY_BINARY, alone);
    ChildProcess run(Command({}, alone), Environment(session_, true));
    const std::optional<int> status = run.Wait(20s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(run.Out(), "开始检查用户网络环境......连接到网络失败\n");
    EXPECT_EQ(run.Err().rfind("linksurvey: the dialog cannot be loaded (", 0), 0u) << run.Err();
    EXPECT_NE(run.Err().find("linksurvey-dialog.so: cannot open shared object file"),
              std::string::npos)
        << run.Err();
    EXPECT_EQ(run.Err().find('\n'), run.Err().size() - 1) << run.Err();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The dialog on Qt's offscreen platform holds the session's guard; once it is killed, the
// kernel gives the guard up and the next copy starts.
TEST_F(RealRun, GuardFollowsTheRunningCopy) {
    auto first = std::make_unique<ChildProcess>(Command({}), Environment(session_, true));
    ASSERT_TRUE(WaitUntil([&] { return session_.LockHeld(); }, 10s));

    ChildProcess second(Command({}), Environment(session_, true));
    const std::optional<int> status = second.Wait(5s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(second.Out(), "");
    EXPECT_FALSE(first->Wait(0ms).has_value()) << "the first copy must be untouched";

    first->Signal(SIGKILL);
    ASSERT_TRUE(first->Wait(5s).has_value());
    first.reset();
    EXPECT_FALSE(session_.LockHeld());

    ChildProcess third(Command({}), Environment(session_, true));
    EXPECT_TRUE(WaitUntil([&] { return session_.LockHeld(); }, 10s));
    EXPECT_FALSE(third.Wait(300ms).has_value()) << "the next copy must keep running";
}
#endif

}  // namespace
