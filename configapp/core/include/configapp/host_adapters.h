#pragma once
// The host's network adapters as the LAN page lists them: at most ten, each of one kind, and
// the rows of the adapter combo that name the usable ones ("DHCP n", "LLA n").
//
// What "DHCP" means here: Linux keeps no record of the server that leased an address, so an
// adapter counts as assigned (kind 1, "DHCP") when its first IPv4 address is a unicast host
// address outside 169.254.0.0/16, whether a DHCP client or an administrator put it there; a
// 169.254.x.x address is self-assigned link-local (kind 2, "LLA"); anything else (no address,
// 0.0.0.0/8, loopback, multicast, class E, broadcast) is not usable (kind 0). Addresses are
// compared as numbers: 10.0.0.1 is an ordinary address, however much its text looks like
// "0.0.0.".
#include "platform/adapters.h"

#include <functional>
#include <string>
#include <vector>

namespace configapp
{

constexpr int kMaxHostAdapters = 10;

enum : int
{
    kHostAdapterUnusable = 0,
    kHostAdapterAssigned = 1,  // "DHCP n"
    kHostAdapterLinkLocal = 2, // "LLA n"
};

int ClassifyHostAdapter(const platform::AdapterInfo& adapter);

struct AdapterEntry
{
    int kind = kHostAdapterUnusable;
    int index = 0;
    platform::AdapterInfo info{};
};

class HostAdapterTable
{
public:
    using Lister = std::function<int(platform::AdapterInfo*, size_t*)>;

    HostAdapterTable();

    // Lists the adapters (at most ten, in the system's order), classifies them, selects the
    // first usable one unless one is selected already, and rebuilds the combo rows. 0 when
    // listed, 1 when the system's list could not be had; `log` gets the messages.
    int List(std::vector<std::string>& log, const Lister& lister = platform::GetAdaptersInfo);

    // The combo's rows in order; RowToAdapter maps a row back to its table index.
    const std::vector<std::string>& Rows() const { return m_Rows; }
    int RowToAdapter(int row) const;
    // The entry behind a combo row, or null for a row that names no usable adapter.
    const AdapterEntry* EntryOfRow(int row) const;
    // The entry at a table index, or null outside the filled entries.
    const AdapterEntry* Entry(int index) const;
    // The first IPv4 address of a table index as text, "" when there is none.
    std::string AddressOf(int index) const;
    bool Usable(int index) const;

    AdapterEntry entries[kMaxHostAdapters];
    int rowToAdapter[kMaxHostAdapters + 1]; // 1 + row, -1 where no row exists
    int adapterCount = 0;
    int selectedAdapter = -1;

private:
    void FillRows();
    void Clear(); // an unusable table: no entries, no rows
    std::vector<std::string> m_Rows;
};

} // namespace configapp
