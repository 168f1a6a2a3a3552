// SPDX-License-Identifier: MIT
#include "file_gate.h"

namespace {

// The bit of FileGate::State set while one file is created alone.
const std::size_t c_GateClosed = ~(~std::size_t(0) >> 1);

}  // namespace

void LeaveGate(FileGate& str_Gate) {
    // A worker waiting to create a file alone may wait for this one.
    if ((str_Gate.State.fetch_sub(1) & c_GateClosed) != 0) {
        std::lock_guard<std::mutex> u_Held(str_Gate.Lock);
        str_Gate.Changed.notify_all();
    }
}

void EnterGate(FileGate& str_Gate) {
    while ((str_Gate.State.fetch_add(1) & c_GateClosed) != 0) {
        LeaveGate(str_Gate);
        std::unique_lock<std::mutex> u_Held(str_Gate.Lock);
        str_Gate.Changed.wait(u_Held, [&str_Gate] { return (str_Gate.State & c_GateClosed) == 0; });
    }
}

void CloseGate(FileGate& str_Gate) {
    std::unique_lock<std::mutex> u_Held(str_Gate.Lock);
    str_Gate.Changed.wait(u_Held, [&str_Gate] { return (str_Gate.State & c_GateClosed) == 0; });
    str_Gate.State |= c_GateClosed;
    str_Gate.Changed.wait(u_Held, [&str_Gate] { return str_Gate.State == c_GateClosed; });
}

void OpenGate(FileGate& str_Gate) {
    std::lock_guard<std::mutex> u_Held(str_Gate.Lock);
    str_Gate.State &= ~c_GateClosed;
    str_Gate.Changed.notify_all();
}
