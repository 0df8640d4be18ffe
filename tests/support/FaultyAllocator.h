// Counts live allocations and makes the N-th allocation after arming fail with std::bad_alloc:
// natively by replacing the process's operator new and delete, under Microsoft's ABI by taking
// over the C runtime's heap functions of the modules beside the test program.
#pragma once

#include <cstddef>

namespace qelext_test::allocations {

enum class Failure {
    Once,       // only the N-th allocation fails
    FromThenOn  // the N-th and every later one fail
};

void arm(std::size_t n, Failure failure);
void disarm();
// Whether an allocation failed since arm().
bool fired();
// Allocations attempted since arm().
std::size_t attempted();
// Allocations not yet freed, over the whole process.
long long live();

// Under Microsoft's ABI, makes the modules loaded so far that lie beside the test program
// allocate through here; call it once they are all loaded, before counting. Natively there is
// nothing to do: the program's operator new already serves every library.
void watchLoadedModules();

// Allocations attempted while fn runs.
template <typename Fn>
std::size_t countDuring(Fn&& fn)
{
    arm(0, Failure::Once);
    fn();
    const std::size_t count = attempted();
    disarm();
    return count;
}

}  // namespace qelext_test::allocations
