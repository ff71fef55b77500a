// The course of an MX lookup as the command line shows it: every server asked, the reason its query
// ended, which one answered; and the exchangers in the order the Send command tries them.
#pragma once

#include <cstdio>
#include <vector>

#include "cli/json_writer.h"
#include "dns/resolve_mx.h"

class MxLookupView final : public IMxLookupTrace {
  public:
    // With live set, each query is printed on out as it ends.
    explicit MxLookupView(std::FILE* live = nullptr) : m_live(live) {}

    void OnServerAsked(const MxLookupStep& step) override;

    // The server whose reply parsed, or null when none did.
    const MxLookupStep* Answered() const;
    void Print(std::FILE* out) const;
    // "queries": [...], "answered_by": server or null.
    void WriteJson(JsonWriter& json) const;

  private:
    std::vector<MxLookupStep> m_steps;
    std::FILE* m_live;
};

// One line for a query: "asked SERVER (adapter NAME, 0.4 ms): REASON".
std::string DescribeStep(const MxLookupStep& step);
// A stable word for the way a query ended, for scripts ("answered", "silent", "server-error", ...).
const char* MxQueryEndId(MxQueryEnd end);

// "例子.测试 (xn--fsqu00a.xn--0zwm56d)" for a domain with A-labels, the domain alone otherwise.
std::string DomainInBothForms(const std::string& asciiDomain);

// The records in the order the Send command tries them (TryExchangersInOrder).
MxRecordArray InTryOrder(MxRecordArray records);
void PrintExchangers(std::FILE* out, const std::string& domain, const MxRecordArray& order);
// "exchangers": [{"name", "preference"}...].
void WriteExchangersJson(JsonWriter& json, const MxRecordArray& order);
