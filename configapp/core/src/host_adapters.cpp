/*
 * Lists the host's network adapters, sorts them by their first address and offers the usable ones
 * as rows for a selection. List fills the entries and then has FillRows build the row texts and
 * the map from row to adapter. The lookups go from a row through that map to an entry, so rows and
 * indexes hold only until the next List or Clear.
 */
#include "configapp/host_adapters.h"

#include <arpa/inet.h>
#include <new>

namespace configapp
{

// Looks at the first address only; an adapter without one, or with a text that is no IPv4 address,
// is unusable.
int ClassifyHostAdapter(const platform::AdapterInfo& adapter)
{
    if (adapter.AddressCount == 0)
        return kHostAdapterUnusable;
    in_addr parsed{};
    if (::inet_pton(AF_INET, adapter.IpAddressList[0].IpAddress, &parsed) != 1)
        return kHostAdapterUnusable;
    const uint32_t a = ntohl(parsed.s_addr);
    const uint32_t top = a >> 24;
    // Leaves out 0.x.x.x, loopback, and everything from 224 up, which is multicast or reserved.
    if (top == 0 || top == 127 || top >= 224)
        return kHostAdapterUnusable;
    if ((a >> 16) == 0xA9FE)
        return kHostAdapterLinkLocal;
    return kHostAdapterAssigned;
}

HostAdapterTable::HostAdapterTable()
{
    for (int& r : rowToAdapter)
        r = -1;
}

// Returns 0 after a listing and 1 after a failure, which leaves the table without entries and
// rows.
int HostAdapterTable::List(std::vector<std::string>& log, const Lister& lister)
{
    adapterCount = 0;
    // One record first, as the system's call is asked; then the size it says it needs.
    std::vector<platform::AdapterInfo> buffer(1);
    size_t count = buffer.size();
    int result = lister(buffer.data(), &count);
    if (result == platform::kAdapterBufferOverflow)
    {
        try
        {
            buffer.resize(count);
        }
        catch (const std::bad_alloc&)
        {
            log.push_back("Error allocating memory needed to call GetAdaptersinfo");
            Clear();
            return 1;
        }
        // Asked only once more: if the list has grown again in between, the second overflow ends
        // in the error path below.
        result = lister(buffer.data(), &count);
    }
    if (result != platform::kAdapterListOk)
    {
        // kAdapterNoData among them: no adapter but loopback has an address.
        log.push_back("GetAdaptersInfo failed with error: " + std::to_string(result));
        Clear();
        return 1;
    }

    for (size_t i = 0; i < count && i < buffer.size(); ++i)
    {
        if (adapterCount == kMaxHostAdapters)
        {
            log.push_back("The number of Adapters is larger than software expected values - 10");
            break;
        }
        AdapterEntry& entry = entries[adapterCount];
        entry.info = buffer[i];
        entry.index = adapterCount;
        entry.kind = ClassifyHostAdapter(entry.info);
        // Picks the first usable adapter, but only while none is selected; an earlier selection
        // stays as it is.
        if (selectedAdapter == -1 && entry.kind != kHostAdapterUnusable)
            selectedAdapter = adapterCount;
        ++adapterCount;
    }
    // Entries past the count belong to an earlier listing.
    for (int i = adapterCount; i < kMaxHostAdapters; ++i)
        entries[i] = AdapterEntry{};
    FillRows();
    return 0;
}

void HostAdapterTable::Clear()
{
    adapterCount = 0;
    for (AdapterEntry& e : entries)
        e = AdapterEntry{};
    FillRows();
}

// Walks all entries, also those past the count, so a default AdapterEntry must have a kind that
// gives no row.
void HostAdapterTable::FillRows()
{
    m_Rows.clear();
    for (int& r : rowToAdapter)
        r = -1;
    int assigned = 0;
    int linkLocal = 0;
    for (const AdapterEntry& e : entries)
    {
        if (e.kind == kHostAdapterAssigned)
            m_Rows.push_back("DHCP " + std::to_string(++assigned));
        else if (e.kind == kHostAdapterLinkLocal)
            m_Rows.push_back("LLA " + std::to_string(++linkLocal));
        else
            continue;
        // The size after push_back makes this map count from 1. For an assigned, an unusable and a
        // link-local adapter the rows are "DHCP 1" and "LLA 1", and slots 1 and 2 hold 0 and 2;
        // RowToAdapter adds the 1 back.
        rowToAdapter[m_Rows.size()] = e.index;
    }
}

int HostAdapterTable::RowToAdapter(int row) const
{
    if (row < 0 || row >= kMaxHostAdapters)
        return -1;
    return rowToAdapter[1 + row];
}

const AdapterEntry* HostAdapterTable::EntryOfRow(int row) const
{
    const AdapterEntry* e = Entry(RowToAdapter(row));
    return e != nullptr && e->kind != kHostAdapterUnusable ? e : nullptr;
}

const AdapterEntry* HostAdapterTable::Entry(int index) const
{
    if (index < 0 || index >= adapterCount)
        return nullptr;
    return &entries[index];
}

std::string HostAdapterTable::AddressOf(int index) const
{
    const AdapterEntry* e = Entry(index);
    if (e == nullptr || e->info.AddressCount == 0)
        return {};
    return e->info.IpAddressList[0].IpAddress;
}

bool HostAdapterTable::Usable(int index) const
{
    const AdapterEntry* e = Entry(index);
    return e != nullptr && e->kind != kHostAdapterUnusable;
}

} // namespace configapp
