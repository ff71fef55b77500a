/*
 * Drives a shell script that builds, enters and removes a network kept under one temporary folder,
 * and collects what each program leaves behind. Up, Run and the destructor put a script verb and
 * that folder before their own arguments and pass the whole to RunProgram. The folder path is what
 * ties those calls together, so it stays as the constructor made it.
 */
#include "tests/support/demo_network.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/dhcp/command_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string kScript = std::string(KESTRANO_SOURCE_DIR) + "/tools/demo-network.sh";

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, int seconds) {
    // The runner gives a program a fixed environment and only its standard output: a shell around it
    // keeps its standard error and status in files, and tells the network script it is inside the
    // private namespace.
    char folder[] = "/tmp/kestrano-run.XXXXXX";
    ProgramRun run;
    if (!::mkdtemp(folder)) {
        return run;
    }
    // The word after the -c text becomes $0, so the shell writes run.err and run.status in the
    // folder; argv arrives as "$@" and keeps its word boundaries.
    std::vector<std::string> shell = {"/usr/bin/env",
                                      "KESTRANO_PRIVATE_NETNS=1",
                                      "/bin/bash",
                                      "-c",
                                      "\"$@\" 2>\"$0.err\"; echo $? >\"$0.status\"",
                                      std::string(folder) + "/run"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    const DWORD result = linuxnet::RunCommand(
        shell, std::chrono::steady_clock::now() + std::chrono::seconds(seconds), &run.out);
    // Without a normal end the status stays -1 and err stays empty, which Up reads as failure.
    if (result == NO_ERROR) {
        run.err = Slurp(std::string(folder) + "/run.err");
        run.status = std::atoi(Slurp(std::string(folder) + "/run.status").c_str());
    }
    fs::remove_all(folder);
    return run;
}

bool DemoNetwork::Available() {
    const char* flag = std::getenv("KESTRANO_PRIVATE_NETNS");
    return flag && std::string(flag) == "1" && ::geteuid() == 0;
}

DemoNetwork::DemoNetwork(const std::string& name) {
    std::string leaf = "kestrano-demo-" + std::to_string(::getpid()) + "-" + name;
    std::replace(leaf.begin(), leaf.end(), '/', '-');  // a parameterised test's name holds one
    m_folder = fs::temp_directory_path() / leaf;
}

DemoNetwork::~DemoNetwork() {
    if (m_up) {
        RunProgram({"/bin/bash", kScript, "down", m_folder.string()});
    }
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

bool DemoNetwork::Up(bool stub, bool dhcp) {
    std::vector<std::string> argv = {"/bin/bash", kScript, "up", m_folder.string()};
    if (stub) {
        argv.push_back("--stub");
    }
    if (dhcp) {
        argv.push_back("--dhcp");
    }
    // Set before the script runs, so that the destructor also takes down a network whose build
    // stopped halfway.
    m_up = true;
    return RunProgram(argv).status == 0;
}

ProgramRun DemoNetwork::Run(const std::vector<std::string>& argv, int seconds) {
    std::vector<std::string> inClient = {"/bin/bash", kScript, "exec", m_folder.string()};
    inClient.insert(inClient.end(), argv.begin(), argv.end());
    return RunProgram(inClient, seconds);
}

std::string DemoNetwork::ReadFile(const std::string& name) const {
    return Slurp(m_folder / name);
}
