// The algorithm library holds one robot model per process. Every handle-based ka_algo_
// wrapper loads its arm's model and computes under this one lock, so two arms' wrappers
// cannot interleave their load and their computation.
#pragma once

#include <mutex>

namespace ka {
std::recursive_mutex& algo_mutex();
}
