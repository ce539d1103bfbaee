// The error shield and the container lock, with an embedded interpreter.
#include <Python.h>
#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "dense/dense.hpp"
#include "module/bin.hpp"
#include "module/convert.hpp"
#include "module/impl.hpp"
#include "module/shield.hpp"
#include "module/traits.hpp"

namespace {

// Starts the interpreter once before all tests and finalizes it after them; Py_InitializeEx(0)
// registers no signal handlers.
struct Interpreter : ::testing::Environment {
    void SetUp() override { Py_InitializeEx(0); }
    void TearDown() override { Py_FinalizeEx(); }
};
const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// The smallest concrete implementation: no store.
class NullImpl final : public AnyImpl {
public:
    // The kinds and encodings are arbitrary: with no store, nothing reads them.
    NullImpl() : AnyImpl(ColKind::vector, Dt::int64, Ovf::raise, Dt::int64, Ovf::raise) {}
    std::size_t size() const noexcept override { return 0; }
    int traverse(visitproc, void*) override { return 0; }
    void clear_collect(Bin&) override { mod_count++; }
    AnyImpl* clone() const override { return new NullImpl(); }
    AnyIter* make_iter(IterKind, bool) override { return nullptr; }
    int equals_same(AnyImpl*) override { return 1; }
    int merge_same(AnyImpl*, Bin&) override { return 0; }
};

// The type and message of the pending error, which is cleared.
std::pair<PyObject*, std::string> take_error()
{
    // Takes the pending exception and clears it, so each check starts with no error set.
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr)
        return {nullptr, ""};
    // The type pointer is only compared afterwards, never dereferenced.
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc));
    PyObject* s = PyObject_Str(exc);
    // An empty message when str() of the exception fails.
    std::string msg = s != nullptr ? PyUnicode_AsUTF8(s) : "";
    Py_XDECREF(s);
    Py_DECREF(exc);
    return {type, msg};
}

template <class E>
void expect_shield(E e, PyObject* type, const char* msg)
{
    // The lambda throws a copy of e; py_shield_int catches anything and returns -1 with the
    // translated error set.
    int r = py_shield_int([&]() -> int { throw e; });
    EXPECT_EQ(r, -1);
    auto [t, m] = take_error();
    EXPECT_EQ(t, type);
    // A null msg skips the text check, for errors such as MemoryError whose message is not fixed
    // here.
    if (msg != nullptr) {
        EXPECT_EQ(m, msg);
    }
}

TEST(Shield, TurnsEveryExceptionIntoAPythonError)
{
    // Set before the throw: the shield must keep this error untouched.
    PyErr_SetString(PyExc_ValueError, "already set");
    expect_shield(py_err_set(), PyExc_ValueError, "already set");
    expect_shield(std::bad_alloc(), PyExc_MemoryError, nullptr);
    expect_shield(std::length_error("vector"), PyExc_MemoryError, nullptr);
    expect_shield(dense::overflow_error("table is full"), PyExc_OverflowError,
        "hashed container cannot hold more than 2**32 elements");
    // Only the table's own limit gets the table's message.
    expect_shield(std::overflow_error("count too large"), PyExc_OverflowError, "count too large");
    expect_shield(std::runtime_error("odd"), PyExc_SystemError, "_vyx: internal error: odd");
    // An int derives from nothing, so only the catch-all branch takes it.
    expect_shield(42, PyExc_SystemError, "_vyx: internal error");
    // py_err_set without an error is reported, not silently lost.
    expect_shield(py_err_set(), PyExc_SystemError, nullptr);
}

TEST(Shield, PointerFormReturnsNull)
{
    AnyImpl* p = py_shield_ptr([]() -> AnyImpl* { throw std::bad_alloc(); });
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(take_error().first, PyExc_MemoryError);
    // On success the result passes through unchanged.
    AnyImpl* q = py_shield_ptr([]() -> AnyImpl* { return new NullImpl(); });
    ASSERT_NE(q, nullptr);
    delete q;
}

TEST(Lock, ReentryFailsAndAThrowInsideTheShieldReleasesTheLock)
{
    NullImpl impl;
    {
        ColGuard guard(&impl);
        ASSERT_TRUE(guard.ok());
        // A second guard on a container already held fails at once and sets RuntimeError instead
        // of waiting.
        ColGuard again(&impl);
        EXPECT_FALSE(again.ok());
        auto [t, m] = take_error();
        EXPECT_EQ(t, PyExc_RuntimeError);
        EXPECT_EQ(m, "reentrant operation on _vyx container");
        // A throw inside the shield while the lock is held: the lock must still be released when
        // the guard leaves its scope.
        EXPECT_EQ(py_shield_int([]() -> int { throw std::length_error("x"); }), -1);
        PyErr_Clear();
    }
    // Zero owner means unlocked, after both the failed and the successful guard were destroyed.
    EXPECT_EQ(impl.owner.load(), 0u);
    ColGuard later(&impl);
    EXPECT_TRUE(later.ok());
}

TEST(Lock, PairLocksOnceForOneContainerAndNeitherOnFailure)
{
    NullImpl a, b;
    {
        ColGuard2 same(&a, &a);
        ASSERT_TRUE(same.ok());
        // One container named twice is locked once; hi stays null.
        EXPECT_EQ(same.hi, nullptr);
    }
    {
        ColGuard2 both(&a, &b);
        ASSERT_TRUE(both.ok());
        // Two containers are ordered by address, lower first.
        EXPECT_LT(reinterpret_cast<std::uintptr_t>(both.lo), reinterpret_cast<std::uintptr_t>(both.hi));
    }
    // With either one already held, the pair fails and must leave the other unlocked as well.
    for (NullImpl* held : {&a, &b}) {
        ColGuard outer(held);
        ColGuard2 pair(&a, &b);
        EXPECT_FALSE(pair.ok());
        EXPECT_EQ(take_error().second, "reentrant operation on _vyx container");
        NullImpl* other = held == &a ? &b : &a;
        EXPECT_EQ(other->owner.load(), 0u);  // the first one is released again
    }
}

// While alive, every allocation of the PyMem domain fails.
class FailingPyMem {
public:
    FailingPyMem()
    {
        PyMem_GetAllocator(PYMEM_DOMAIN_MEM, &old_);
        // Frees go through the saved allocator, so blocks allocated before the swap are still
        // freed correctly. The context is the address of old_, which is why copies are deleted and
        // the destructor restores the old allocator before old_ goes away.
        PyMemAllocatorEx failing{&old_, fail_malloc, fail_calloc, fail_realloc, free_with_old};
        PyMem_SetAllocator(PYMEM_DOMAIN_MEM, &failing);
    }
    FailingPyMem(const FailingPyMem&) = delete;
    FailingPyMem& operator=(const FailingPyMem&) = delete;
    ~FailingPyMem() { PyMem_SetAllocator(PYMEM_DOMAIN_MEM, &old_); }

private:
    static void* fail_malloc(void*, size_t) { return nullptr; }
    static void* fail_calloc(void*, size_t, size_t) { return nullptr; }
    static void* fail_realloc(void*, void*, size_t) { return nullptr; }
    static void free_with_old(void* ctx, void* p)
    {
        auto* old = static_cast<PyMemAllocatorEx*>(ctx);
        old->free(old->ctx, p);
    }

    PyMemAllocatorEx old_;
};

std::vector<PyObject*> fresh_ints(int n)
{
    // Values from 100000 up lie outside the small-int cache, so each is a distinct new object
    // whose reference the caller owns.
    std::vector<PyObject*> v;
    for (int i = 0; i < n; i++)
        v.push_back(PyLong_FromLong(100000 + i));
    return v;
}

// Reservations made part by part add up: keys, then values, then all the
// pushes with no allocation left to fail.
TEST(Bin, ReservationsAddUpSoThePromisedPushesNeverAllocate)
{
    for (std::size_t first : {0u, 1u, 2u, 5u}) {
        for (std::size_t second : {0u, 1u, 3u, 10u}) {
            // Two reservations, one per part, must cover first + second pushes: with 2 and 3, five
            // pushes succeed while every allocation fails.
            auto objs = fresh_ints(static_cast<int>(first + second));
            Bin bin;
            bin.reserve(first);
            bin.reserve(second);
            {
                FailingPyMem failing;
                EXPECT_NO_THROW(for (PyObject* o : objs) bin.push(o)) << first << "+" << second;
            }
            EXPECT_EQ(bin.held(), objs.size());
        }
    }
}

TEST(Bin, ReserveCountsWhatIsAlreadyHeld)
{
    auto objs = fresh_ints(9);
    Bin bin;
    bin.push(objs[0]);
    bin.push(objs[1]);
    bin.push(objs[2]);
    // Three are held already; the reservations promise 4 + 2 = 6 more, exactly the pushes of
    // objs[3] to objs[8].
    bin.reserve(4);
    bin.reserve(2);
    {
        FailingPyMem failing;
        EXPECT_NO_THROW(for (std::size_t i = 3; i < objs.size(); i++) bin.push(objs[i]));
    }
    EXPECT_EQ(bin.held(), objs.size());
    // Once drained, the Bin holds nothing.
    bin.drain();
    EXPECT_EQ(bin.held(), 0u);
    // A drained Bin promises nothing more, but keeps its storage.
    auto more = fresh_ints(8);
    {
        FailingPyMem failing;
        EXPECT_NO_THROW(for (PyObject* o : more) bin.push(o));
    }
}

TEST(Bin, AFailedReservationPromisesNothing)
{
    Bin bin;
    {
        FailingPyMem failing;
        // The throw leaves nothing promised: the later pushes rely only on the reservations made
        // afterwards.
        EXPECT_THROW(bin.reserve(100), std::bad_alloc);
    }
    bin.reserve(1);  // the inline slots: no allocation
    auto objs = fresh_ints(4);
    // Room for three beyond the one inline slot: four pushes with allocation failing.
    bin.reserve(3);
    {
        FailingPyMem failing;
        for (PyObject* o : objs)
            bin.push(o);
    }
    // A size no array can reach throws length_error and leaves what the Bin already holds in
    // place.
    EXPECT_THROW(bin.reserve(std::numeric_limits<std::size_t>::max()), std::length_error);
    EXPECT_EQ(bin.held(), objs.size());
}

TEST(Codes, OrderFollowsTheNumbers)
{
    // Codes must order as the numbers do, across subnormals, zero and both infinities.
    const double values[] = {-INFINITY, -1e300, -1.0, -1e-310, 0.0, 1e-310, 1.0, 1e300, INFINITY};
    for (std::size_t i = 1; i < std::size(values); i++)
        EXPECT_LT(code_of_double(values[i - 1]), code_of_double(values[i])) << values[i];
    const float singles[] = {-INFINITY, -3e38f, -1.0f, -1e-40f, 0.0f, 1e-40f, 1.0f, 3e38f, INFINITY};
    for (std::size_t i = 1; i < std::size(singles); i++)
        EXPECT_LT(code_of_float(singles[i - 1]), code_of_float(singles[i])) << singles[i];
    // NaN sorts above positive infinity.
    EXPECT_LT(code_of_float(INFINITY), code_of_float(NAN));
    EXPECT_LT(code_of_double(INFINITY), code_of_double(NAN));
    // Both zeros share one code, as do NaNs of either sign.
    EXPECT_EQ(code_of_double(-0.0), code_of_double(0.0));
    EXPECT_EQ(code_of_double(-NAN), code_of_double(NAN));
    EXPECT_EQ(double_of_code(code_of_double(-2.5)), -2.5);
    // Consecutive integers get consecutive codes, also across the change of sign.
    EXPECT_EQ(code_of_int64(-1) + 1, code_of_int64(0));
    EXPECT_LT(code_of_int32(INT32_MIN), code_of_int32(INT32_MAX));
    EXPECT_EQ(int16_of_code(code_of_int16(-32768)), -32768);
    EXPECT_NE(fmix64(1), 1u);
}

}  // namespace
