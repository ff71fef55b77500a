// Release and renewal of an adapter's DHCP lease, applied to its entry of the interface table.
#include <cstddef>

#include "netinfo/netinfo.h"
#include "netinfo/zeroed_buffer.h"

namespace {

// Entries to search: NumAdapters, but never more than the buffer of size bytes holds.
LONG EntriesWithin(const IP_INTERFACE_INFO* table, ULONG size) {
    constexpr size_t header = offsetof(IP_INTERFACE_INFO, Adapter);
    if (size < header) {
        return 0;
    }
    const auto fitting = static_cast<LONG>((size - header) / sizeof(IP_ADAPTER_INDEX_MAP));
    return table->NumAdapters < fitting ? table->NumAdapters : fitting;
}

}  // namespace

int CNetAdapterInfo::ReleaseAddress() {
    return ApplyInterfaceOperation(::IpReleaseAddress);
}

int CNetAdapterInfo::RenewAddress() {
    return ApplyInterfaceOperation(::IpRenewAddress);
}

CString CNetAdapterInfo::GetOperationErrorText() const {
    return m_strOperationError;
}

// The adapter is matched by index alone, never by name. Each failure leaves its reason for
// GetOperationErrorText: the platform's when the operation itself failed, else the step's own.
int CNetAdapterInfo::ApplyInterfaceOperation(InterfaceOperation operation) {
    m_strOperationError = "";
    ULONG size = 0;
    if (::GetInterfaceInfo(nullptr, &size) != ERROR_INSUFFICIENT_BUFFER) {
        m_strOperationError = "the interface table cannot be read";
        return 0;
    }
    CZeroedBuffer buffer(size);
    auto* table = buffer.As<IP_INTERFACE_INFO>();
    const ULONG bufferSize = size;
    if (!table || ::GetInterfaceInfo(table, &size) != NO_ERROR) {
        m_strOperationError = "the interface table cannot be read";
        return 0;
    }
    const LONG entries = EntriesWithin(table, bufferSize);
    for (LONG i = 0; i < entries; ++i) {
        if (table->Adapter[i].Index == GetIndex()) {
            if (operation(&table->Adapter[i]) == NO_ERROR) {
                return 1;
            }
            m_strOperationError = ::GetIpOperationErrorText();
            return 0;
        }
    }
    m_strOperationError.Format("no entry of the interface table has the index %lu",
                               static_cast<unsigned long>(GetIndex()));
    return 0;
}
