// The one way the tools start a program: input in, status and both outputs out,
// pipes that reach no child but their own, and wine's environment built once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <signal.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "HostError.h"
#include "Wine.h"

namespace {

using harness::ProcessResult;
using harness::runProgram;

TEST(ChildProcess, FeedsItsInputAndCollectsItsOutputsAndStatus)
{
    const std::string input("binary\0bytes\n", 13);
    harness::ProgramOptions options;
    options.input = input;
    const ProcessResult run = runProgram({"sh", "-c", "cat; echo oops >&2; exit 3"}, options);
    EXPECT_EQ(run.out, input);
    EXPECT_EQ(run.err, "oops\n");
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.howItEnded(), "exit status 3");

    const ProcessResult killed = runProgram({"sh", "-c", "kill -9 $$"});
    EXPECT_EQ(killed.exitStatus, -1);
    EXPECT_EQ(killed.signal, 9);
    EXPECT_EQ(killed.howItEnded(), "signal 9");
}

TEST(ChildProcess, OutputCanBePassedOnAsItArrives)
{
    std::string seen;
    harness::ProgramOptions options;
    options.onOutput = [&seen](std::string_view piece) { seen += piece; };
    const ProcessResult run = runProgram({"sh", "-c", "echo one; echo two"}, options);
    EXPECT_EQ(seen, "one\ntwo\n");
    EXPECT_TRUE(run.out.empty());
}

// A program may leave a process behind that keeps its outputs open, as wine's
// services do: the run is over when the program is, with all it wrote. Without
// that, this test would wait for the left-behind sleep until its timeout.
TEST(ChildProcess, EndsWithTheProgramWhileWhatItLeftBehindHoldsItsOutputs)
{
    const ProcessResult run = runProgram({"sh", "-c", "sleep 600 & echo $!; echo bye >&2; exit 4"});
    const pid_t leftBehind = static_cast<pid_t>(std::stol(run.out));
    EXPECT_EQ(::kill(leftBehind, SIGKILL), 0) << "the left-behind process should still be running";
    EXPECT_EQ(run.out, std::to_string(leftBehind) + "\n");
    EXPECT_EQ(run.err, "bye\n");
    EXPECT_EQ(run.exitStatus, 4);
}

TEST(ChildProcess, TheEnvironmentGivenIsTheWholeEnvironment)
{
    harness::ProgramOptions options;
    options.environment = std::vector<std::string>{"ONLY=this"};
    const ProcessResult run = runProgram({"/bin/sh", "-c", "echo \"$ONLY:${HOME-unset}\""}, options);
    EXPECT_EQ(run.out, "this:unset\n");
}

TEST(ChildProcess, AChangedEntryReplacesTheOneOfItsName)
{
    setenv("WINDBORE_TEST_ENTRY", "before", 1);
    const std::vector<std::string> env = harness::environmentWith({"WINDBORE_TEST_ENTRY=after", "WINDBORE_TEST_NEW=1"});
    unsetenv("WINDBORE_TEST_ENTRY");
    const auto count = [&](const std::string& prefix) {
        return std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    };
    EXPECT_EQ(count("WINDBORE_TEST_ENTRY="), 1);
    EXPECT_EQ(count("WINDBORE_TEST_ENTRY=after"), 1);
    EXPECT_EQ(count("WINDBORE_TEST_NEW=1"), 1);
    EXPECT_EQ(count("PATH="), 1);
}

TEST(ChildProcess, AProgramThatCannotStartIsNamed)
{
    try {
        runProgram({"/nonexistent-folder/program", "argument"});
        ADD_FAILURE() << "no error";
    } catch (const harness::HostError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot start /nonexistent-folder/program argument"),
                  std::string::npos)
            << error.what();
    }
}

// The pipes' own descriptors close on exec: the child holds each of its three
// pipes only as its standard input, output or error, and no end that would keep
// a reader waiting after it exits. (Other descriptors it may have inherited from
// the test's own parent are not runProgram's.)
TEST(ChildProcess, TheChildHoldsItsPipesOnlyAsItsStandardStreams)
{
    const ProcessResult run =
        runProgram({"sh", "-c", "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::istringstream lines(run.out);
    std::map<std::string, std::string> targets;
    for (std::string fd, target; lines >> fd >> target;) {
        targets[fd] = target;
    }
    for (const char* standard : {"0", "1", "2"}) {
        ASSERT_TRUE(targets[standard].starts_with("pipe:")) << run.out;
    }
    for (const auto& [fd, target] : targets) {
        if (fd != "0" && fd != "1" && fd != "2") {
            EXPECT_TRUE(target != targets["0"] && target != targets["1"] && target != targets["2"])
                << "descriptor " << fd << " is one of the child's own pipes:\n"
                << run.out;
        }
    }
}

// A server beside a test: left running until stopped, its outputs in its log;
// stop() sends SIGTERM to one still running (the script's trap answers it, once
// its loop's sleep is over) and reports how one that ended by itself ended.
TEST(ChildProcess, ABackgroundProgramRunsUntilStoppedItsOutputsInItsLog)
{
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("windbore-background-" + std::to_string(::getpid()) + ".log");
    const auto logText = [&log] {
        std::ostringstream text;
        text << std::ifstream(log).rdbuf();
        return text.str();
    };
    {
        harness::BackgroundProgram server(
            {"sh", "-c", "trap 'echo stopped; exit 7' TERM; echo ready; echo to-err >&2; while :; do sleep 1; done"},
            harness::environmentWith(), log.string());
        // Waits for the trap to stand (an upper bound only).
        for (int tenth = 0; tenth < 600 && logText().find("to-err") == std::string::npos; ++tenth) {
            ::usleep(100000);
        }
        ASSERT_EQ(logText(), "ready\nto-err\n");
        EXPECT_TRUE(server.running());
        const ProcessResult stopped = server.stop();
        EXPECT_EQ(stopped.howItEnded(), "exit status 7");
        EXPECT_EQ(logText(), "ready\nto-err\nstopped\n");
        EXPECT_FALSE(server.running());
    }
    {
        harness::BackgroundProgram quick({"sh", "-c", "exit 5"}, harness::environmentWith(), log.string());
        for (int tenth = 0; tenth < 600 && quick.running(); ++tenth) {
            ::usleep(100000);
        }
        EXPECT_EQ(quick.stop().howItEnded(), "exit status 5");
    }
    EXPECT_THROW(harness::BackgroundProgram({"/nonexistent-folder/server"}, {}, log.string()), harness::HostError);
    std::filesystem::remove(log);
}

// A stand-in for wine, first in PATH, that prints the environment it was given.
class FakeWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("windbore-fake-wine-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "wine") << "#!/bin/sh\necho \"args $*\"\nenv\n";
        std::filesystem::permissions(folder / "wine", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        savedPath = path != nullptr ? path : "";
        setenv("PATH", (folder.string() + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("WINEDEBUG");
        unsetenv("WINEDLLOVERRIDES");
        std::filesystem::remove_all(folder);
    }
    static std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix)
    {
        std::vector<std::string> found;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(prefix)) {
                found.push_back(line);
            }
        }
        return found;
    }

    std::filesystem::path folder;
    std::string savedPath;
};

TEST_F(FakeWine, WineGetsOneQuietDebugSettingAndTheUsersOverrides)
{
    setenv("WINEDEBUG", "+all", 1);
    unsetenv("WINEDLLOVERRIDES");
    const ProcessResult defaults = harness::runUnderWine("prog.exe", {"a b", "c"});
    EXPECT_EQ(linesStartingWith(defaults.out, "args "), (std::vector<std::string>{"args prog.exe a b c"}));
    EXPECT_EQ(linesStartingWith(defaults.out, "WINEDEBUG="), (std::vector<std::string>{"WINEDEBUG=-all"}));
    EXPECT_EQ(linesStartingWith(defaults.out, "WINEDLLOVERRIDES="),
              (std::vector<std::string>{"WINEDLLOVERRIDES=mscoree,mshtml="}));

    setenv("WINEDLLOVERRIDES", "d3d9=n", 1);
    const ProcessResult own = harness::runUnderWine("prog.exe", {});
    EXPECT_EQ(linesStartingWith(own.out, "WINEDLLOVERRIDES="), (std::vector<std::string>{"WINEDLLOVERRIDES=d3d9=n"}));
    EXPECT_EQ(harness::wineCommand("prog.exe", {"x"}), (std::vector<std::string>{"wine", "prog.exe", "x"}));
}

}  // namespace
