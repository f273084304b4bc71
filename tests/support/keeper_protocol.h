// What a keeper (keeper_tool.cpp) and the process it keeps processes for (keeper.h) say to each
// other, one message a packet on a SOCK_SEQPACKET socket pair: requests one way, answers and
// endings the other.
#pragma once

#include <cstdint>

// The keeper's end of the socket, in the keeper.
constexpr int kKeeperSocket = 3;

// The most descriptors one start hands the new process, and the largest message.
constexpr int kMostPassedDescriptors = 8;
constexpr std::uint32_t kLargestKeeperMessage = 1U << 20;

enum class KeeperRequest : std::uint8_t {
    // Start a process: `argumentCount` arguments and `variableCount` variables after the folder
    // to start it in, then `leftCount` files it leaves behind should it be killed (SIGKILL), each
    // ended by a NUL, in the message's text; the descriptors that come with the message
    // (SCM_RIGHTS) become `targets` in it, in their order.
    Start = 1,
    // End every process under the keeper, then the keeper.
    End = 2,
    // Once every process under it has ended, before it ends, remove the folder named in the
    // message's text, and all in it: one the test made for them, which it can't remove once it is
    // killed...
    RemoveAtEnd = 3,
    // ...unless the test removed it itself first.
    Forget = 4,
};

struct KeeperRequestHeader {
    KeeperRequest kind = KeeperRequest::Start;
    std::uint32_t argumentCount = 0;
    std::uint32_t variableCount = 0;
    std::uint32_t descriptorCount = 0;
    std::uint32_t leftCount = 0;
    std::int32_t targets[kMostPassedDescriptors] = {};
};

enum class KeeperAnswer : std::uint8_t {
    Started = 1, // `pid` runs the program asked for
    NotStarted,  // it could not: `status` is the errno, `text` says at what
    Ended,       // `pid`, started here, has ended: `exited` and `status` as in Ending
};

struct KeeperMessage {
    KeeperAnswer kind = KeeperAnswer::Started;
    std::int32_t pid = -1;
    std::int32_t exited = 0;
    std::int32_t status = 0;
    char text[160] = {};
};
