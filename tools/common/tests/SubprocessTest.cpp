/*
 * Runs real /bin/sh children to check the command-line splitter, the one-call program runner and
 * the child-process class, so pipes, signals and wait statuses come from the kernel itself. The
 * runner is judged by what it returns or by the text of the error it throws. The class is taken
 * through its steps by hand: start, write or signal, reap within a limit, then compare the closing
 * description.
 */
#include "Subprocess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ToolError.h"

namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLine, QuotesAndBackslashes_KeepBlanksInsideAWord) {
    const struct {
        std::string line;
        Words words;
    } cases[] = {
        {"", {}},
        {"  sim   --speed max ", {"sim", "--speed", "max"}},
        {"'a b' \"c d\" e\\ f", {"a b", "c d", "e f"}},
        {"\"say \\\"hi\\\"\" 'no \\ escape'", {"say \"hi\"", "no \\ escape"}},
        {"''", {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::splitCommandLine(c.line), c.words) << c.line;
    }
    EXPECT_THROW(tools::splitCommandLine("sim 'open"), tools::Error);
}

TEST(RunProgram, Success_GivesStdout) {
    // The child writes to both streams, so the exact match also proves that stderr stays out of
    // the result.
    EXPECT_EQ(tools::runProgram({"/bin/sh", "-c", "echo out; echo err >&2"}, 10000), "out\n");
}

TEST(RunProgram, Failure_SaysHowItEndedWithItsStderr) {
    try {
        tools::runProgram({"/bin/sh", "-c", "echo broken >&2; exit 3"}, 10000);
        FAIL() << "no error";
    } catch (const tools::Error& e) {
        EXPECT_NE(std::string(e.what()).find("exited with status 3: broken"), std::string::npos)
            << e.what();
    }
}

TEST(RunProgram, MissingProgram_CannotRun) {
    try {
        tools::runProgram({"/nonexistent/program"}, 10000);
        FAIL() << "no error";
    } catch (const tools::Error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot run '/nonexistent/program'"),
                  std::string::npos)
            << e.what();
    }
}

TEST(Subprocess, ReadOutput_CollectsBothStreamsUntilTheyEnd) {
    // The shell blocks in read until the line arrives, so its answer proves that stdin is
    // connected.
    tools::Subprocess child({"/bin/sh", "-c", "read line; echo \"got $line\"; echo done >&2"});
    const std::string input = "ping\n";
    ASSERT_EQ(::write(child.stdinFd(), input.data(), input.size()),
              static_cast<ssize_t>(input.size()));
    child.closeStdin();
    std::string out;
    std::string err;
    // At most 500 rounds of up to 20 ms bound the wait to about 10 s; a false result, once both
    // streams have ended, stops it sooner.
    for (int i = 0; i < 500 && child.readOutput(out, err, 20); ++i) {
    }
    EXPECT_EQ(out, "got ping\n");
    EXPECT_EQ(err, "done\n");
    EXPECT_EQ(child.finish(), "exited with status 0");
}

TEST(Subprocess, Signal_EndsTheChildAndReapGivesItsStatus) {
    // With exec the shell becomes the sleep, so the signal hits the sleeping process itself and
    // not a parent shell.
    tools::Subprocess child({"/bin/sh", "-c", "exec sleep 30"});
    EXPECT_FALSE(child.reap(0));
    child.signal(SIGKILL);
    ASSERT_TRUE(child.reap(10000));
    EXPECT_TRUE(WIFSIGNALED(child.waitStatus()));
    EXPECT_EQ(child.finish(), "killed by signal 9");
}

// A child whose starting thread ends without ending it, as when a test is killed by its
// time-out: by default the kernel kills it, so no simulator is left running.
TEST(Subprocess, StarterThreadEnds_KillsTheChildUnlessItLives) {
    const struct {
        tools::Subprocess::Orphan orphan;
        bool killed;
    } cases[] = {
        {tools::Subprocess::Orphan::Killed, true},
        {tools::Subprocess::Orphan::Lives, false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<tools::Subprocess> child;
        std::thread([&] {
            child = std::make_unique<tools::Subprocess>(Words{"/bin/sh", "-c", "exec sleep 30"},
                                                        c.orphan);
        }).join();
        if (c.killed) {
            ASSERT_TRUE(child->reap(10000));
            EXPECT_TRUE(WIFSIGNALED(child->waitStatus()));
            EXPECT_EQ(WTERMSIG(child->waitStatus()), SIGKILL);
        } else {
            // The 300 ms give an unwanted kill time to show; terminate then ends the sleep, so the
            // test leaves no child behind.
            EXPECT_FALSE(child->reap(300));
            EXPECT_EQ(child->terminate(), "killed by signal 15");
        }
    }
}

}  // namespace

// A starter that keeps the stop signals blocked for a waiting thread (as the
// dashboard server does) must still be able to stop its children with them.
TEST(Subprocess, StarterBlocksTheStopSignals_ChildStillEndsOnThem) {
    for (int signo : {SIGINT, SIGTERM}) {
        sigset_t stops, old;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        // Blocked before the child starts, because a signal mask is inherited through fork and
        // exec: unless the starter code resets it, the sleep would leave the signal pending and
        // the reap would time out.
        pthread_sigmask(SIG_BLOCK, &stops, &old);
        tools::Subprocess child({"/bin/sh", "-c", "exec sleep 30"});
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        child.signal(signo);
        ASSERT_TRUE(child.reap(1000)) << signo;
        EXPECT_EQ(child.finish(), "killed by signal " + std::to_string(signo));
    }
}
