#include "vector/vector_sort.hpp"

int VecSort<ObjectTraits>::sort(PyObject** items, std::size_t n, bool reverse) noexcept
{
    Py_ssize_t len = static_cast<Py_ssize_t>(n);
    PyObject* list = PyList_New(len);
    if (list == nullptr)
        return -1;
    for (Py_ssize_t i = 0; i < len; i++)
        PyList_SET_ITEM(list, i, Py_NewRef(items[i]));
    // Descending and stable, as list.sort(reverse=True) does it.
    int r = reverse ? PyList_Reverse(list) : 0;
    if (r == 0)
        r = PyList_Sort(list);
    if (r == 0 && reverse)
        r = PyList_Reverse(list);
    if (r == 0) {
        for (Py_ssize_t i = 0; i < len; i++)
            items[i] = PyList_GET_ITEM(list, i);
    }
    // The array still owns every element: no destructor runs here.
    Py_DECREF(list);
    return r;
}
