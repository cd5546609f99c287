#include "configapp/device_records.h"

#include "configapp/shutdown.h"

#include <cstring>

namespace configapp
{

DeviceRecords::DeviceRecords() = default;

DeviceRecords::~DeviceRecords()
{
    Clear();
}

void DeviceRecords::Clear()
{
    for (auto*& r : records)
    {
        delete r;
        r = nullptr;
    }
    recordCount = 0;
}

CVELGRINDevice* DeviceRecords::Load()
{
    Clear();
    recordCount = deviceList.LoadDeviceConfigList(records);
    if (recordCount <= 0 || records[0] == nullptr)
    {
        Clear();
        records[0] = new CVELGRINDevice();
        std::strcpy(records[0]->DeviceName, "Default VELGRIN");
        records[0]->DeviceIndex = 0;
        recordCount = 1;
    }
    // A record whose file is missing keeps its defaults; the null model without its
    // variable reads as such and is left to the pages to hide.
    for (CVELGRINDevice* r : records)
        if (r != nullptr)
            r->ReadDeviceConfigFile();
    return records[0];
}

std::vector<std::string> DeviceRecords::WriteAll()
{
    std::vector<std::string> failed;
    for (CVELGRINDevice* r : records)
        if (r != nullptr && !r->WriteDeviceConfigFile())
            failed.emplace_back(r->DeviceName);
    return failed;
}

int DeviceRecords::UsedInterfaceKinds() const
{
    return configapp::UsedInterfaceKinds(records, kMaxDeviceRecords);
}

} // namespace configapp
