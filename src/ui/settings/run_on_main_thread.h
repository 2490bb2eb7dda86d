#pragma once

#include <functional>

class QObject;

// Queues `work` on the main thread's event loop: it runs later, also when posted from the main
// thread itself. Any thread.
void run_on_main_thread(std::function<void()> work);

// The same, bound to `context` (an object of the main thread): work still queued when the context is
// destroyed is dropped. Any thread, as long as the context outlives the call.
void run_on_main_thread(QObject* context, std::function<void()> work);
