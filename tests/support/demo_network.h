// The demo mail network of tools/demo-network.sh for a test: built in SetUp-like fashion, programs run
// in its client namespace with their exit status and both output streams, removed at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;  // the exit status; -1 when the program did not end in time
    std::string out;  // standard output
    std::string err;  // standard error
};

class DemoNetwork {
  public:
    // True inside the test runner's private namespace, as root; otherwise tests must skip.
    static bool Available();

    explicit DemoNetwork(const std::string& name);
    ~DemoNetwork();
    DemoNetwork(const DemoNetwork&) = delete;
    DemoNetwork& operator=(const DemoNetwork&) = delete;

    // Builds it; with stub the client's resolver is a local cache on 127.0.0.53, with dhcp the client has
    // a second link leased by dhclient. False on failure.
    bool Up(bool stub = false, bool dhcp = false);
    // Runs argv (argv[0] a full path) in the client namespace, within seconds.
    ProgramRun Run(const std::vector<std::string>& argv, int seconds = 60);

    // A file of the network's folder (connections.log, dialogue.log, mail/1.eml, ...), "" when absent.
    std::string ReadFile(const std::string& name) const;
    const std::filesystem::path& Folder() const { return m_folder; }

  private:
    std::filesystem::path m_folder;
    bool m_up = false;
};

// Runs argv (argv[0] a full path) here, within seconds; also for the network's own scripts.
ProgramRun RunProgram(const std::vector<std::string>& argv, int seconds = 60);
