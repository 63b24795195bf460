#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_sftp_server.h"

// What the server fixtures share: programs run to completion, the server
// process itself, loopback ports and the client keys.
namespace prellix::test {

std::string readTextFile(const std::string& path);

// A fresh folder /tmp/prellix-<kind>-XXXXXX for a server fixture, readable by
// every test account, with a world-writable "remote" folder inside.
std::string makeFixtureDir(const std::string& kind);
// The name of the account this program runs as.
std::string currentUserName();

// Runs a program with arguments, no shell; throws with its name on failure.
void runProgram(const std::vector<std::string>& argv, const std::string& input = "");

// A port on 127.0.0.1 that nothing listens on now.
int freeLoopbackPort();
bool loopbackPortAccepts(int port);

// Starts argv in a process group of its own whose output goes to log. It
// dies with the test program, so that a crashed or killed test never leaves
// a server behind.
int startServerProcess(const std::vector<std::string>& argv, const std::string& log);
// Waits until the server accepts connections on port; throws with its log
// when it exits first or never does.
void waitUntilListening(int& pid, int port, const std::string& log, const std::string& name);
// Kills pid and every process below it (a server's per-connection processes
// may leave its process group), then reaps pid.
void killProcessTree(int pid, bool keepRoot = false);
// Every running process with its parent, from /proc.
std::map<int, int> parentsOfProcesses();

// The file name of a generated client key inside keysDir.
std::string testKeyPath(const std::string& keysDir, TestKey key);
// Generates every TestKey in keysDir; returns the paths of their public halves.
std::vector<std::string> generateTestKeys(const std::string& keysDir);

}  // namespace prellix::test
