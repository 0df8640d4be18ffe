// Replaces the process's operator new and delete (Linux builds only) to count live allocations
// and to make the N-th allocation after arming throw std::bad_alloc.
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
