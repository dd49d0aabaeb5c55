/*
 * nss_ref.h: NssRef, the one owner of an NSS reference that a Python
 * object keeps from one call to the next: the pointer, the function that
 * gives it back, the NSS generation it belongs to, and the check every use
 * makes.
 *
 * The stale-object rule, the same for every type: NSS_Shutdown frees (or
 * forgets) what every reference made before it points to, and starts a
 * new generation (nss_state.h).  An object whose reference is from an
 * older generation is stale: every use of it raises ValueError "<type>
 * belongs to an NSS session that has been shut down", and its deallocator
 * drops the pointer without calling NSS.  An object that holds no
 * reference (one made by calling the type from Python) raises ValueError
 * "<type> is uninitialized" instead.
 *
 * Objects come from tp_alloc, zeroed, and run no constructor: all-zero is
 * the empty owner.  The pointer comes first and the generation after it, as
 * the types laid them out before there was one owner.
 *
 * This is also where a free-threaded build puts its per-object lock: a use
 * (use(), check()) and a change (reset(), clear(), release()) of the
 * reference are the places that will take it.  Under the GIL nothing is
 * taken; the GIL orders them.
 */
#ifndef PKWRAP_CORE_NSS_REF_H
#define PKWRAP_CORE_NSS_REF_H

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/errors.h"
#include "core/nss_state.h"

namespace pkwrap {

/*
 * The generation half of the owner, alone: for an object whose NSS memory
 * is not one pointer with one release function (a verification log's
 * arena, whose nodes each hold a certificate).
 */
class NssGeneration {
public:
    /* Belongs to the running generation from now on. */
    void stamp() noexcept { generation_ = nss_generation(); }
    std::uint64_t get() const noexcept { return generation_; }
    /* NSS is up, and in the generation stamped. */
    bool alive() const noexcept { return nss_alive(generation_); }
    /* alive(), or false with the stale-object ValueError naming owner's type. */
    bool check(PyObject *owner) const noexcept { return require_alive(owner, generation_); }

private:
    std::uint64_t generation_;
};

/*
 * Destroy is the NSS function that gives one reference back, called as
 * Destroy(pointer); nullptr for a pointer NSS only lends (a database
 * handle), which is never given back.
 */
template <class T, auto Destroy>
class NssRef {
public:
    /* Unchecked: for code that has checked within the same call. */
    T *get() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    std::uint64_t generation() const noexcept { return generation_.get(); }
    /* Holds a reference, and NSS is still in its generation. */
    bool alive() const noexcept { return ptr_ != nullptr && generation_.alive(); }

    /*
     * The pointer, for one use on behalf of owner (the object holding this
     * owner): nullptr with ValueError "<type> is uninitialized" when there
     * is none, or with the stale-object ValueError.
     */
    T *use(PyObject *owner) const noexcept
    {
        if (!require_content(owner, ptr_) || !generation_.check(owner))
            return nullptr;
        return ptr_;
    }
    /* The stale check alone (an empty owner passes): false with the ValueError. */
    bool check(PyObject *owner) const noexcept { return generation_.check(owner); }

    /*
     * Takes over ptr, in the running generation, then gives back the
     * reference held before: the owner is whole again before NSS runs.
     */
    void reset(T *ptr) noexcept
    {
        T *old = ptr_;
        const NssGeneration old_generation = generation_;
        ptr_ = ptr;
        generation_.stamp();
        give_back(old, old_generation);
    }
    /* Gives the reference back (while its NSS is up) and empties the owner. */
    void clear() noexcept
    {
        T *old = ptr_;
        ptr_ = nullptr;
        give_back(old, generation_);
    }
    /* Hands the reference on (to NSS, or to another owner) and empties this one. */
    T *release() noexcept
    {
        T *old = ptr_;
        ptr_ = nullptr;
        return old;
    }

private:
    static void give_back(T *ptr, const NssGeneration &generation) noexcept
    {
        if constexpr (!std::is_same_v<decltype(Destroy), std::nullptr_t>) {
            if (ptr != nullptr && generation.alive())
                Destroy(ptr);
        }
    }

    T *ptr_;
    NssGeneration generation_;
};

}  // namespace pkwrap

#endif
