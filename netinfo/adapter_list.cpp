// The owning list of adapter records and the three platform reads that fill it.
#include <algorithm>
#include <utility>
#include <vector>

#include "netinfo/netinfo.h"
#include "netinfo/zeroed_buffer.h"

namespace {
// The first call's guess, too small for any real entry: the size that the call then reports is taken.
constexpr ULONG kFirstAddressesBufferSize = 144;
}  // namespace

CNetAdapterList::~CNetAdapterList() {
    RemoveAll();
}

// Enumeration has to come first, since LoadHardwareAddresses creates no records and only fills in
// those it finds. EnumAdapters' own result is dropped: a return of 1 says that the addresses were
// read, not that there are any adapters.
int CNetAdapterList::Refresh() {
    RemoveAll();
    EnumAdapters();
    return LoadHardwareAddresses();
}

// Deletes the records themselves, so every pointer handed out by GetAt or FindByIndex is dangling
// afterwards; Refresh and EnumAdapters come through here too.
void CNetAdapterList::RemoveAll() {
    for (int i = 0; i < m_adapters.GetSize(); ++i) {
        delete static_cast<CNetAdapterInfo*>(m_adapters[i]);
        m_adapters[i] = nullptr;
    }
    m_adapters.SetSize(0);
}

int CNetAdapterList::EnumAdapters() {
    RemoveAll();
    ULONG size = 0;
    // This call only asks for the size, so the overflow error is what lets the method go on. The
    // list is already empty by now and stays so on either -1 return.
    if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) {
        return -1;
    }
    CZeroedBuffer buffer(size);
    auto* first = buffer.As<IP_ADAPTER_INFO>();
    if (!first || ::GetAdaptersInfo(first, &size) != NO_ERROR) {
        return -1;
    }
    int count = 0;
    for (const IP_ADAPTER_INFO* node = first; node; node = node->Next) {
        // The record takes its texts out of the node while being built, so it does not need the
        // buffer after this method returns.
        m_adapters.Add(new CNetAdapterInfo(node));
        ++count;
    }
    return count;
}

int CNetAdapterList::LoadHardwareAddresses() {
    ULONG size = kFirstAddressesBufferSize;
    auto buffer = std::make_unique<CZeroedBuffer>(size);
    if (buffer->IsEmpty()) {
        return 0;
    }
    DWORD result = ::GetAdaptersAddresses(AF_UNSPEC_FAMILY, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                          buffer->As<IP_ADAPTER_ADDRESSES>(), &size);
    // The failed call has put the needed size into size, and the buffer is replaced by one that
    // large.
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer = std::make_unique<CZeroedBuffer>(size);
        if (buffer->IsEmpty()) {
            return 0;
        }
    }
    // Made whether or not the first call already succeeded.
    result = ::GetAdaptersAddresses(AF_UNSPEC_FAMILY, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                    buffer->As<IP_ADAPTER_ADDRESSES>(), &size);
    if (result != NO_ERROR) {
        return 0;
    }
    // FindByIndex's answer for every index at once: sorted by index, the first record in position order
    // comes first among those of one index.
    std::vector<std::pair<DWORD, CNetAdapterInfo*>> byIndex;
    byIndex.reserve(static_cast<size_t>(m_adapters.GetSize()));
    for (int i = 0; i < m_adapters.GetSize(); ++i) {
        if (auto* record = static_cast<CNetAdapterInfo*>(m_adapters[i])) {
            byIndex.emplace_back(record->GetIndex(), record);
        }
    }
    // Compares the index alone: with the pointers included, records of the same index would be
    // ordered by memory address and the stable sort could not keep their list order.
    const auto byIndexOnly = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(byIndex.begin(), byIndex.end(), byIndexOnly);
    for (const IP_ADAPTER_ADDRESSES* entry = buffer->As<IP_ADAPTER_ADDRESSES>(); entry; entry = entry->Next) {
        const auto found =
            std::lower_bound(byIndex.begin(), byIndex.end(),
                             std::pair<DWORD, CNetAdapterInfo*>{entry->IfIndex, nullptr}, byIndexOnly);
        // lower_bound gives the first record whose index is not smaller, which may be a different
        // one. With indexes 1, 3, 3, an entry for 3 finds the second record, as FindByIndex would;
        // an entry for 2 lands there as well and is skipped by this test.
        if (found == byIndex.end() || found->first != entry->IfIndex) {
            continue;
        }
        // An entry without a hardware address leaves the stored one alone, whereas its IPv6 data
        // always replace those held.
        if (entry->PhysicalAddressLength != 0) {
            found->second->SetHardwareAddress(entry->PhysicalAddressLength, entry->PhysicalAddress);
        }
        found->second->SetAddresses(*entry);
    }
    return 1;
}

int CNetAdapterList::GetCount() const {
    return m_adapters.GetSize();
}

CNetAdapterInfo* CNetAdapterList::GetAt(int i) const {
    return i >= 0 && i < m_adapters.GetSize() ? static_cast<CNetAdapterInfo*>(m_adapters[i]) : nullptr;
}

// Returns the first match in list order, borrowed from the list; LoadHardwareAddresses must pick
// the same record when an index occurs twice.
CNetAdapterInfo* CNetAdapterList::FindByIndex(DWORD index) const {
    for (int i = 0; i < m_adapters.GetSize(); ++i) {
        auto* record = static_cast<CNetAdapterInfo*>(m_adapters[i]);
        if (record && record->GetIndex() == index) {
            return record;
        }
    }
    return nullptr;
}
