// A scripted SMTP peer on 127.0.0.1: plays a transcript of server lines and records every client byte;
// once the transcript has ended, it answers a QUIT with 221.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wintypes.h"
#include "tests/support/loopback_listener.h"

struct PeerStep {
    enum Kind { kSay, kHear, kHearData, kPause, kClose, kDo };
    Kind kind;
    std::string bytes;
    int ms = 0;
    std::function<void()> action;
};

PeerStep Say(std::string bytes);            // send these bytes in one write
PeerStep Hear();                            // read one command line (through CR LF)
PeerStep HearData();                        // read message data through CR LF "." CR LF
PeerStep Pause(int ms);                     // wait, so that the next write is a segment of its own
PeerStep Close();                           // close the connection here
PeerStep Do(std::function<void()> action);  // call action (to wait for a test's signal)

// The usual server side of a delivery without AUTH, up to and including the reply to the final ".".
std::vector<PeerStep> HappyServer();

class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::vector<PeerStep> script, int receiveBufferBytes = 0);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    UINT Port() const { return m_listener.Port(); }
    // Every byte the client sent; waits until the client has closed (or the script closed first).
    std::string Received();
    // Whether a client connected at all.
    bool Connected();
    // Whether the client had closed its side before the script ended.
    bool ClientClosedEarly();

  private:
    void Play();
    bool ReadUntil(const std::string& marker, size_t from);

    LoopbackListener m_listener;
    std::vector<PeerStep> m_script;
    std::thread m_thread;
    int m_fd = -1;
    std::string m_received;
    size_t m_consumed = 0;
    bool m_connected = false;
    bool m_closedEarly = false;
};

// An SMTP server on 127.0.0.1 that ends lines at a bare LF, as many servers do: a command is the text
// up to an LF, and the message data ends at the first line that is a lone "." (with or without a CR
// before its LF). Answers every command with success and records what it took, one connection.
class BareLfSmtpPeer {
  public:
    struct Message {
        std::string mailFrom;  // the MAIL command line that began it
        std::string data;      // the data as the server took it, lines ended with LF
    };

    BareLfSmtpPeer();
    ~BareLfSmtpPeer();
    BareLfSmtpPeer(const BareLfSmtpPeer&) = delete;
    BareLfSmtpPeer& operator=(const BareLfSmtpPeer&) = delete;

    UINT Port() const { return m_listener.Port(); }
    // Waits until the client has closed; each command line (without its line break) in order.
    std::vector<std::string> Commands();
    std::vector<Message> Messages();

  private:
    void Serve();
    bool ReadLine(std::string* line);

    LoopbackListener m_listener;
    std::thread m_thread;
    int m_fd = -1;
    std::string m_pending;
    std::vector<std::string> m_commands;
    std::vector<Message> m_messages;
};
