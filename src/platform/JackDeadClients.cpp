#include "platform/JackDeadClients.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

struct Closer {
    int id;
    std::function<void()> closeDead;
};

std::vector<Closer>& closers()
{
    static std::vector<Closer> list;
    return list;
}

int g_nextId = 1;

}  // namespace

DeadJackClientCloser::DeadJackClientCloser(std::function<void()> closeDead) : id_(g_nextId++)
{
    closers().push_back({id_, std::move(closeDead)});
}

DeadJackClientCloser::~DeadJackClientCloser()
{
    std::erase_if(closers(), [this](const Closer& c) { return c.id == id_; });
}

void closeDeadJackClients()
{
    for (std::size_t i = 0; i < closers().size(); ++i) closers()[i].closeDead();
}
