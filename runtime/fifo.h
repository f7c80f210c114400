// An intrusive first-in, first-out queue of objects that carry a `next` link:
// the run queue, and the tasks that wait on a channel or on the output lock.
#pragma once

namespace rt::detail {

template <class T>
class fifo {
    T* head_ = nullptr;
    T** tail_ = &head_;

public:
    bool empty() const { return head_ == nullptr; }

    void push(T* x) {
        x->next = nullptr;
        *tail_ = x;
        tail_ = &x->next;
    }

    // The oldest object, taken out of the queue; null when it is empty.
    T* pop() {
        T* x = head_;
        if (x != nullptr) {
            head_ = x->next;
            if (head_ == nullptr) tail_ = &head_;
        }
        return x;
    }
};

}  // namespace rt::detail
