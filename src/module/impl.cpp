#include "module/impl.hpp"

AnyIter* AnyImpl::make_iter_from(IterKind, bool, PyObject*)
{
    PyErr_SetString(PyExc_TypeError, "container does not support ordered iteration");
    return nullptr;
}
