// Windows: the listener of replay --raw --listen is not available yet (the
// server is written on POSIX sockets and poll(), as serve's is).
#include "serve/LineBroadcast.h"

namespace teskgps {

struct LineBroadcast::Impl {};

LineBroadcast::LineBroadcast(std::size_t) : impl_(new Impl) {}
LineBroadcast::~LineBroadcast() = default;

bool LineBroadcast::Listen(const std::string&, const std::string&, std::string& error) {
    error = "--listen is not available on Windows";
    return false;
}
std::string LineBroadcast::ListeningOn() const {
    return std::string();
}
std::string LineBroadcast::Warning() const {
    return std::string();
}
bool LineBroadcast::ServeUntil(std::chrono::steady_clock::time_point, int) {
    return false;
}
bool LineBroadcast::AwaitClient(int) {
    return false;
}
void LineBroadcast::Send(const std::string&) {}
bool LineBroadcast::Finish(std::chrono::steady_clock::duration, int) {
    return true;
}
std::size_t LineBroadcast::clients() const {
    return 0;
}

}  // namespace teskgps
