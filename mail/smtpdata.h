// CSmtpDataStream: the message data between the 354 to DATA and the final ".", on its way to the peer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "mail/transparency.h"

// Each block goes through CTransparency; what comes out is gathered into segments of up to
// kSegmentBytes, so that many small pieces cost few sends, while a long run of a block goes out
// straight from the caller's memory, uncopied.
class CSmtpDataStream {
  public:
    // Sends every byte given or returns false.
    using SendFn = std::function<bool(std::string_view)>;
    static constexpr size_t kSegmentBytes = 64 * 1024;

    explicit CSmtpDataStream(SendFn send);

    // The data begins: the first line starts now, nothing is held.
    void Begin();
    // The bytes of one block of the data; false when a send failed.
    bool Write(std::string_view block);
    // The end of the data ("." on a line of its own), and everything still held; false when a send failed.
    bool End();
    // The bytes sent since Begin.
    size_t BytesSent() const { return m_nSent; }

  private:
    bool Put(std::string_view piece);
    bool Flush();

    SendFn m_send;
    CTransparency m_rule;
    CTransparency::Sink m_put;
    std::string m_segment;
    size_t m_nSent = 0;
};
