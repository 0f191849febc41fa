#pragma once
// Whether the calling thread is a worker: a main thread has been declared (MainActor.h) and this is
// another one. A thread of a program or test that declared none is no worker.

namespace kv::platform {

bool isWorkerThread();

} // namespace kv::platform
