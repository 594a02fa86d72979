/*
 * Checks run_bg, which does work on another thread and hands the result, or the exception that
 * ended it, to a callback on the thread that started it. Delivery goes through that thread's event
 * loop, so nothing arrives until the test lets events run, which the QTRY macros do while they
 * wait. The callbacks write to locals by reference, so a test has to wait for its jobs before it
 * returns. bg_jobs_pending() counts the jobs not yet finished with, including those whose callback
 * is dropped or throws.
 */
#include <QtTest>

#include <QSemaphore>
#include <QThread>
#include <memory>

#include "vellkeep/core/errors.h"
#include "vellkeep/shell/runbg.h"

using namespace vk;

class TestRunBg : public QObject {
    Q_OBJECT
private slots:
    void result_arrives_on_gui_thread()
    {
        QThread* gui = QThread::currentThread();
        QThread* worker = nullptr;
        QThread* delivered_on = nullptr;
        std::optional<QString> got;
        bool error = true;
        int calls = 0;
        run_bg([&] { worker = QThread::currentThread(); return QStringLiteral("opened"); },
               [&](std::optional<QString> r, BgError e) {
                   ++calls;
                   delivered_on = QThread::currentThread();
                   got = r;
                   error = bool(e);
               });
        QTRY_COMPARE(calls, 1);
        // worker is set on the other thread without a lock. Reading it here is fine because the
        // callback, which comes after the work, has already run.
        QVERIFY(worker && worker != gui);
        QCOMPARE(delivered_on, gui);
        QCOMPARE(got, std::optional<QString>(QStringLiteral("opened")));
        QVERIFY(!error);
        QCOMPARE(bg_jobs_pending(), 0);
    }

    void empty_result_is_success()
    {
        int calls = 0;
        // Starts out holding an error, so that empty() below can only be true if the callback has
        // replaced it.
        BgError err(std::make_exception_ptr(std::runtime_error("x")));
        run_bg([] {}, [&](BgError e) { ++calls; err = e; });
        QTRY_COMPARE(calls, 1);
        QVERIFY(err.empty());
        QCOMPARE(bg_jobs_pending(), 0);

        // The (result, error) form for work without a result.
        bool got_nullopt = false;
        // Work without a result gives an empty optional even when it succeeds, so callers must
        // judge success by the error and not by r.
        run_bg([] {}, [&](std::optional<QString> r, BgError e) { got_nullopt = !r && !e; });
        QTRY_VERIFY(got_nullopt);

        // A callback that ignores both arguments.
        bool ran = false;
        run_bg([] { return 1; }, [&] { ran = true; });
        QTRY_VERIFY(ran);
    }

    void error_keeps_its_kind()
    {
        int calls = 0;
        // Starts with a value, so finding it empty later shows that the callback was given no
        // result.
        std::optional<int> result = 7;
        BgError err;
        run_bg([]() -> int { throw WrongPassword(); },
               [&](std::optional<int> r, BgError e) { ++calls; result = r; err = e; });
        QTRY_COMPARE(calls, 1);
        QVERIFY(!result);
        QVERIFY(err);
        QVERIFY(err.is<WrongPassword>());
        // The two kinds are told apart in both directions, so a caller can ask for the password
        // again in one case and show the message in the other.
        QVERIFY(!err.is<VaultError>());

        // Without this reset the next QTRY_COMPARE would be content with the old 1 and not wait
        // for the new job.
        calls = 0;
        run_bg([]() -> int { throw VaultError("Vault file not found: /x"); },
               [&](std::optional<int> r, BgError e) { ++calls; result = r; err = e; });
        QTRY_COMPARE(calls, 1);
        QVERIFY(err.is<VaultError>());
        QVERIFY(!err.is<WrongPassword>());
        QCOMPARE(err.text(), QStringLiteral("Vault file not found: /x"));
        QVERIFY_THROWS_EXCEPTION(VaultError, err.rethrow());

        // Not even a std::exception escapes the worker.
        calls = 0;
        run_bg([] { throw 42; }, [&](BgError e) { ++calls; err = e; });
        QTRY_COMPARE(calls, 1);
        QVERIFY(err);
        QCOMPARE(err.text(), QStringLiteral("Unexpected error"));
    }

    void move_only_result()
    {
        std::unique_ptr<int> got;
        // A unique_ptr can't be copied, so this compiles only if the result is moved at each step
        // from the worker to the callback.
        run_bg([] { return std::make_unique<int>(5); },
               [&](std::optional<std::unique_ptr<int>> r, BgError) { got = std::move(*r); });
        QTRY_VERIFY(got);
        QCOMPARE(*got, 5);
    }

    void first_finished_first_delivered()
    {
        // Each job waits on its own semaphore, so the test decides which one finishes first. Both
        // have to run at the same time: if b had to wait for a to end, it would never finish, as a
        // is released only after b has arrived.
        QSemaphore a, b;
        QStringList order;
        run_bg([&] { a.acquire(); return QStringLiteral("a"); },
               [&](std::optional<QString> r, BgError) { order << *r; });
        run_bg([&] { b.acquire(); return QStringLiteral("b"); },
               [&](std::optional<QString> r, BgError) { order << *r; });
        QCOMPARE(bg_jobs_pending(), 2);
        b.release();
        QTRY_COMPARE(order, QStringList({"b"}));
        a.release();
        QTRY_COMPARE(order, QStringList({"b", "a"}));
        QCOMPARE(bg_jobs_pending(), 0);
    }

    void callback_dropped_when_context_gone()
    {
        QSemaphore go, finished;
        auto* ctx = new QObject;
        bool called = false;
        run_bg(ctx, [&] { go.acquire(); finished.release(); return 1; },
               [&](std::optional<int>, BgError) { called = true; });
        // The work is still held by go, so the context is certain to be gone before there is a
        // result to deliver.
        delete ctx;
        go.release();
        // The work itself still runs to its end; losing the context only stops the callback.
        QVERIFY(finished.tryAcquire(1, 10000));
        QTRY_COMPARE(bg_jobs_pending(), 0);
        // One more round of events gives a callback that was wrongly queued the chance to run
        // before the check.
        QCoreApplication::processEvents();
        QVERIFY(!called);

        // With a living context the callback comes.
        QObject alive;
        run_bg(&alive, [] { return 2; }, [&](std::optional<int> r, BgError) { called = r == 2; });
        QTRY_VERIFY(called);
    }

    void callback_without_context_outlives_starter()
    {
        // The object that started the job is gone; the callback still runs.
        QSemaphore go;
        bool called = false;
        {
            // starter is never passed to run_bg, so its end can't cancel anything. Only a context
            // given as first argument ties the callback to an object's life.
            QObject starter;
            run_bg([&] { go.acquire(); }, [&](BgError) { called = true; });
        }
        go.release();
        QTRY_VERIFY(called);
    }

    void failing_callback_is_contained()
    {
        int after = 0;
        run_bg([] { return 1; }, [](std::optional<int>, BgError) { throw std::runtime_error("boom"); });
        // The count must fall even though the callback threw, or the job would seem to run
        // forever. The next job then shows that delivery still works.
        QTRY_COMPARE(bg_jobs_pending(), 0);
        run_bg([] { return 1; }, [&](std::optional<int>, BgError) { ++after; });
        QTRY_COMPARE(after, 1);
    }

    void many_jobs_all_delivered()
    {
        int sum = 0, calls = 0;
        // i is captured by value because the loop changes it while jobs are running. sum and calls
        // need no lock, as the callbacks run one after another on this thread.
        for (int i = 1; i <= 50; ++i)
            run_bg([i] { return i; }, [&](std::optional<int> r, BgError) { sum += *r; ++calls; });
        QTRY_COMPARE(calls, 50);
        QCOMPARE(sum, 50 * 51 / 2);
        QCOMPARE(bg_jobs_pending(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRunBg)
#include "test_runbg.moc"
