/*
 * Answers IP Helper calls from the data and result codes a test put in the helper's public fields.
 * Each of the four reads works out the bytes its data needs and passes that to Answer, which
 * returns the scripted code or behaves like a provider, and says through fill whether the read
 * should write its records. Adapter and DNS records go into the caller's buffer with their extra
 * address nodes behind them, and rely on that buffer being zeroed for string terminators and chain
 * ends. Release and renewal only log the entry they were given and return their scripted code.
 */
#include "tests/netinfo/scripted_ip_helper.h"

namespace {

// Copies at most N - 1 characters and leaves the last byte alone, so a text that fills the field
// is terminated only by the zero already in the buffer.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::strncpy(field, text.c_str(), N - 1);
}

void PutNode(IP_ADDR_STRING* node, const std::string& address, const std::string& mask) {
    Put(node->IpAddress.String, address);
    Put(node->IpMask.String, mask);
}

// Lays out a chain whose first node is held in place; the others follow at *next.
template <typename Item, typename Fill>
void Chain(IP_ADDR_STRING* first, const std::vector<Item>& items, unsigned char** next, Fill fill) {
    // With no items the first node is left untouched. The last node's Next is not written either,
    // so the chain ends where the buffer was zero.
    IP_ADDR_STRING* last = nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        IP_ADDR_STRING* node = first;
        if (i > 0) {
            node = reinterpret_cast<IP_ADDR_STRING*>(*next);
            *next += sizeof(IP_ADDR_STRING);
            last->Next = node;
        }
        fill(node, items[i]);
        last = node;
    }
}

// Nodes needed beyond the one embedded in the record: 3 items need 2 more, while 1 or 0 need none.
size_t Extra(size_t count) {
    return count > 1 ? count - 1 : 0;
}

}  // namespace

// Follows the script's codes; with kReal, answers as a provider does: overflow when short, else fill.
DWORD ScriptedIpHelper::Answer(const ScriptedCodes& codes, const void* buffer, ULONG* size, ULONG needed,
                               DWORD overflowCode, bool* fill) {
    *fill = false;
    // A null buffer alone marks the sizing call, so a caller that brings a buffer on its first
    // call gets the filling code.
    const bool sizing = buffer == nullptr;
    const DWORD code = sizing ? codes.sizing : codes.filling;
    if (code != kReal) {
        // A scripted overflow still reports the needed size, so a caller can retry as if the data
        // had grown between its calls. Other scripted codes, NO_ERROR included, leave both size
        // and buffer as they were.
        if (code == overflowCode) {
            *size = needed;
        }
        return code;
    }
    // A null buffer overflows even when needed is 0.
    if (!buffer || *size < needed) {
        *size = needed;
        return overflowCode;
    }
    *fill = true;
    return NO_ERROR;
}

DWORD ScriptedIpHelper::GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size) {
    ++adaptersInfoCalls;
    // Runs before the size is counted, so adapters changed by the hook already show in this same
    // call.
    if (onAdaptersInfo) {
        onAdaptersInfo();
    }
    size_t needed = 0;
    for (const ScriptedAdapter& a : adapters) {
        // An adapter with 3 addresses and 1 gateway takes one IP_ADAPTER_INFO and two
        // IP_ADDR_STRING. This sum must match what the fill loop below lays out, or that loop
        // would run past the size the caller was told.
        needed += sizeof(IP_ADAPTER_INFO) +
                  sizeof(IP_ADDR_STRING) * (Extra(a.addresses.size()) + Extra(a.gateways.size()));
    }
    if (adapters.empty() && adaptersInfoCodes.sizing == kReal) {
        return ERROR_NO_DATA;  // as the platform answers when it has no adapter
    }
    bool fill = false;
    const DWORD code =
        Answer(adaptersInfoCodes, info, size, static_cast<ULONG>(needed), ERROR_BUFFER_OVERFLOW, &fill);
    if (!fill) {
        return code;
    }
    auto* next = reinterpret_cast<unsigned char*>(info);
    IP_ADAPTER_INFO* previous = nullptr;
    for (const ScriptedAdapter& a : adapters) {
        auto* node = reinterpret_cast<IP_ADAPTER_INFO*>(next);
        // Steps past the record first, so the extra address nodes, then the extra gateway nodes,
        // land between it and the next record.
        next += sizeof(IP_ADAPTER_INFO);
        Put(node->AdapterName, a.name);
        Put(node->Description, a.description);
        node->Index = a.index;
        node->Type = a.type;
        node->DhcpEnabled = a.dhcpEnabled;
        Chain(&node->IpAddressList, a.addresses, &next,
              [](IP_ADDR_STRING* n, const auto& entry) { PutNode(n, entry.first, entry.second); });
        IP_ADDR_STRING* current = &node->IpAddressList;
        // Index 1 takes one step to the second address. An index past the end stops at the null
        // Next, and -1 takes no step and is turned into null below.
        for (int i = 0; current && i < a.currentAddress; ++i) {
            current = current->Next;
        }
        node->CurrentIpAddress = a.currentAddress < 0 ? nullptr : current;
        Chain(&node->GatewayList, a.gateways, &next,
              [](IP_ADDR_STRING* n, const auto& gw) { PutNode(n, gw, ""); });
        PutNode(&node->DhcpServer, a.dhcpServer, "");
        node->HaveWins = a.haveWins;
        PutNode(&node->PrimaryWinsServer, a.primaryWins, "");
        PutNode(&node->SecondaryWinsServer, a.secondaryWins, "");
        node->LeaseObtained = a.leaseObtained;
        node->LeaseExpires = a.leaseExpires;
        if (previous) {
            previous->Next = node;
        }
        previous = node;
    }
    return NO_ERROR;
}

DWORD ScriptedIpHelper::GetPerAdapterInfo(ULONG ifIndex, IP_PER_ADAPTER_INFO* info, ULONG* size) {
    const auto servers = dnsServers.find(ifIndex);
    // The count check keeps operator[] from adding an entry for an index the test never scripted.
    const ScriptedCodes codes = perAdapterCodes.count(ifIndex) ? perAdapterCodes[ifIndex] : ScriptedCodes{};
    // An index with an empty server list passes this check and gets a record with no servers; only
    // an absent one has no data.
    if (servers == dnsServers.end() && codes.sizing == kReal) {
        return ERROR_NO_DATA;
    }
    const std::vector<std::string> list =
        servers == dnsServers.end() ? std::vector<std::string>{} : servers->second;
    const ULONG needed =
        static_cast<ULONG>(sizeof(IP_PER_ADAPTER_INFO) + sizeof(IP_ADDR_STRING) * Extra(list.size()));
    bool fill = false;
    const DWORD code = Answer(codes, info, size, needed, ERROR_BUFFER_OVERFLOW, &fill);
    if (fill) {
        auto* next = reinterpret_cast<unsigned char*>(info) + sizeof(IP_PER_ADAPTER_INFO);
        Chain(&info->DnsServerList, list, &next,
              [](IP_ADDR_STRING* n, const std::string& s) { PutNode(n, s, ""); });
    }
    return code;
}

DWORD ScriptedIpHelper::GetAdaptersAddresses(ULONG, ULONG, void*, IP_ADAPTER_ADDRESSES* addresses,
                                             ULONG* size) {
    ++addressesCalls;
    // Noted before Answer, which may overwrite *size.
    addressesBufferSizes.push_back(*size);
    const ULONG needed = static_cast<ULONG>(sizeof(IP_ADAPTER_ADDRESSES) * hardware.size());
    bool fill = false;
    const DWORD code = Answer(addressesCodes, addresses, size, needed, ERROR_BUFFER_OVERFLOW, &fill);
    if (fill) {
        for (size_t i = 0; i < hardware.size(); ++i) {
            addresses[i].Next = i + 1 < hardware.size() ? &addresses[i + 1] : nullptr;
            addresses[i].IfIndex = hardware[i].ifIndex;
            // The copy is capped at the field, while the length is reported as scripted: 6 bytes
            // with a reported length of 20 copy 6 and still report 20.
            std::copy_n(hardware[i].bytes.begin(),
                        std::min(hardware[i].bytes.size(), sizeof addresses[i].PhysicalAddress),
                        addresses[i].PhysicalAddress);
            addresses[i].PhysicalAddressLength = hardware[i].reportedLength;
        }
    }
    return code;
}

DWORD ScriptedIpHelper::GetInterfaceInfo(IP_INTERFACE_INFO* table, ULONG* size) {
    ++interfaceInfoCalls;
    bool fill = false;
    // The overflow code here is ERROR_INSUFFICIENT_BUFFER, unlike the other reads, so a scripted
    // ERROR_BUFFER_OVERFLOW would come back without updating *size.
    const DWORD code =
        Answer(interfaceInfoCodes, table, size, InterfaceInfoSize(static_cast<LONG>(interfaces.size())),
               ERROR_INSUFFICIENT_BUFFER, &fill);
    if (fill) {
        table->NumAdapters = static_cast<LONG>(interfaces.size());
        for (size_t i = 0; i < interfaces.size(); ++i) {
            table->Adapter[i].Index = interfaces[i].index;
            std::copy(interfaces[i].name.begin(), interfaces[i].name.end(), table->Adapter[i].Name);
        }
    }
    return code;
}

namespace {
std::string Describe(const char* operation, const IP_ADAPTER_INDEX_MAP* entry) {
    std::string name;
    // Each character is narrowed to one byte, so only ASCII names come out unchanged.
    for (const WCHAR* c = entry->Name; *c; ++c) {
        name += static_cast<char>(*c);
    }
    return std::string(operation) + " " + std::to_string(entry->Index) + " " + name;
}
}  // namespace

DWORD ScriptedIpHelper::IpReleaseAddress(IP_ADAPTER_INDEX_MAP* entry) {
    // Logged whatever the result, so failed attempts count too.
    operations.push_back(Describe("release", entry));
    // Success passes an empty text, so the scripted reason goes only with a failure.
    SetIpOperationErrorText(releaseCode == NO_ERROR ? "" : operationErrorText.c_str());
    return releaseCode;
}

DWORD ScriptedIpHelper::IpRenewAddress(IP_ADAPTER_INDEX_MAP* entry) {
    operations.push_back(Describe("renew", entry));
    SetIpOperationErrorText(renewCode == NO_ERROR ? "" : operationErrorText.c_str());
    return renewCode;
}
