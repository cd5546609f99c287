#pragma once
// Discovery of network-attached devices by multicast DNS.

class MdnsQuery
{
public:
    MdnsQuery();
    ~MdnsQuery();
    MdnsQuery(const MdnsQuery&) = delete;
    MdnsQuery& operator=(const MdnsQuery&) = delete;
};
