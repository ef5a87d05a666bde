#pragma once
// The two rules every asynchronous helper of bv/transport/async/ is built on, written down once.
// The link task, the transports and the runtime follow them too.
//
// 1. Threading.
//    A task that owns state — a link, a transport, a `Receiver`, a `Wakeup`'s waiting side, the
//    I/O object given to `wait_ready` — runs on one strand or on a single-threaded executor, and
//    so do all tasks that share that state (the link's outstanding read is such a second task).
//    They share it without locks; the strand is what keeps them apart.
//    Safe from any thread, and so on a multi-threaded executor:
//      - `Wakeup::notify` (it posts to the waiter's executor);
//      - `Sender::try_send`, `Sender::send`, copying and dropping senders, dropping a receiver
//        (the queue's state is locked; waking goes through the waiter's executor);
//      - `gather` (it runs its tasks on a strand of its own made from the caller's executor);
//      - `run_blocking` (the work runs on the blocking pool, the caller resumes on its executor);
//      - the completion handed out by `await_foreign` (the other thread only writes an eventfd).
//    Not safe there: waiting on one `Wakeup` or one `Receiver` from two tasks at once, or using a
//    transport from tasks on different strands.
//
// 2. The g++ 12 coroutine fault.
//    g++ 12 destroys a temporary twice when it is made by aggregate initialisation inside a
//    full-expression that contains `co_await`: a braced `Type{...}` or `Type{}` (also one that is
//    at once converted, e.g. into a std::variant parameter) and a lambda that captures by value
//    (a lambda is an aggregate of its captures). With members that own memory this is a heap
//    use-after-free or a double free; AddressSanitizer reports it. Classes with constructors
//    (std::string, std::vector, std::variant, ...) made in the same place are not affected.
//    So, inside coroutines:
//      - name the value first:   const protocol::Heartbeat beat{ms, seq};  co_await send(beat);
//      - build a capturing lambda outside the co_await (a named local that is then moved), or in
//        a plain function that is not a coroutine;
//      - pass records to coroutines by reference or as named values.
//    scripts/check-coawait-temporaries finds the pattern mechanically (`make test` runs it).
