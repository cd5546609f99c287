#include "config/mdns.h"

MdnsQuery::MdnsQuery() = default;
MdnsQuery::~MdnsQuery() = default;
