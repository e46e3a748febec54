// A device served by a program through a connection (internal to sim/target):
// each request goes to the service end as an RPC carrying an
// IODeviceServiceRequest; the program's reply answers it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/target/Objects.h"

namespace sim {

class UserDevice : public Device {
public:
    using Deliver = std::function<void(const std::shared_ptr<EndObj>&, Message)>;

    UserDevice(std::string type, std::shared_ptr<EndObj> service, Deliver deliver)
        : type_(std::move(type)), service_(std::move(service)), deliver_(std::move(deliver)) {}
    std::string typeName() const override { return type_; }

    void submit(DeviceRequest r, DeviceDone done) override;

private:
    static DeviceReply parseReply(Error err, const std::vector<kproto::Segment>& segs);

    std::string type_;
    std::weak_ptr<EndObj> service_;
    Deliver deliver_;
};

}  // namespace sim
