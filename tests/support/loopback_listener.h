// A listening TCP socket on 127.0.0.1 with an ephemeral port, for the fake peers of the tests.
#pragma once

#include "platform/wintypes.h"

class LoopbackListener {
  public:
    explicit LoopbackListener(int receiveBufferBytes = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    UINT Port() const { return m_port; }
    // True when a client has connected and is waiting to be accepted.
    bool HasPendingConnection() const;
    // The next connection, or -1 when none comes within timeoutMs.
    int Accept(int timeoutMs);

  private:
    int m_fd = -1;
    UINT m_port = 0;
};
