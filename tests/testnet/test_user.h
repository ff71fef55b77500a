// An unprivileged user made for one test, as a local attacker would be, and removed again after it.
#pragma once

#include <sys/types.h>

#include <string>

class TestUser {
  public:
    // Made with useradd under a name unique to this process; Made() is false when that failed.
    TestUser();
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool Made() const { return m_made; }
    const std::string& Name() const { return m_name; }
    uid_t Uid() const { return m_uid; }
    gid_t Gid() const { return m_gid; }

  private:
    std::string m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_made = false;
};
