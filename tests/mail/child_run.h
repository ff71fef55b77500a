// Runs tests/mail/mail_test_child with arguments and a time limit; its one-line answer, or "timeout" /
// "error" when it did not finish or did not exit cleanly.
#pragma once

#include <string>
#include <vector>

std::string RunMailTestChild(const std::vector<std::string>& arguments, int timeoutMs = 30000);
