#include "local_host/proxy/egress_proxy.hpp"

namespace corbelwick::local_host::proxy {

struct PublicProxy::Shared {};

bool public_address(IpAddress const&) { return false; }

HostResult<std::vector<IpAddress>> system_resolve(std::string const&, std::uint16_t) {
    return HostError::io("not yet available");
}

HostResult<PublicProxy> PublicProxy::start(ProxyOptions) { return HostError::io("not yet available"); }

PublicProxy::PublicProxy(std::shared_ptr<Shared> shared, std::thread accept_thread, std::uint16_t port)
    : shared_(std::move(shared)), accept_thread_(std::move(accept_thread)), port_(port) {}
PublicProxy::PublicProxy(PublicProxy&&) noexcept = default;
PublicProxy& PublicProxy::operator=(PublicProxy&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
        accept_thread_ = std::move(other.accept_thread_);
        port_ = other.port_;
    }
    return *this;
}
PublicProxy::~PublicProxy() { stop(); }
void PublicProxy::stop() {}

HostResult<void> forward(UniqueFd, ProxyOptions const&) { return {}; }

}  // namespace corbelwick::local_host::proxy
