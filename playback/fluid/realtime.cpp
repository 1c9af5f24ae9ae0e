/*
 * Moves a thread to real-time FIFO scheduling, first by asking the kernel directly and then, if
 * that fails and the caller allows it, by asking RealtimeKit over the system D-Bus. The second way
 * reads the service's two limits, fits the process's own CPU-time limit to them, and only then
 * sends the request. A failure at any step returns false, but a limit already lowered is not put
 * back.
 */
#include "playback/fluid/realtime.h"

#include <dbus/dbus.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace quobrel::fluid {

namespace {

// Bounds each call, not the whole exchange: the three calls made for one request can wait about
// 600 ms in all.
constexpr int kBusTimeoutMs = 200;
constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";

// With SCHED_RESET_ON_FORK, threads and processes created by this thread do not inherit its
// real-time priority.
bool Direct(pid_t tid, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// Owns a private connection, which libdbus requires to be closed before its last reference is
// dropped.
struct Bus {
    DBusConnection* connection = nullptr;
    ~Bus() {
        if (!connection) return;
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};

// Sends message (taking it) and waits for the answer; null on any failure.
DBusMessage* Call(DBusConnection* bus, DBusMessage* message) {
    if (!message) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    // An error reply also comes back as null here, with its text in error, so callers need only
    // test the pointer.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, message, kBusTimeoutMs, &error);
    dbus_message_unref(message);
    dbus_error_free(&error);
    return reply;
}

// One of RealtimeKit's properties, an integer of either width.
bool Property(DBusConnection* bus, const char* name, std::int64_t& value) {
    DBusMessage* get = dbus_message_new_method_call(kService, kObject, "org.freedesktop.DBus.Properties", "Get");
    const char* interface = kService;
    if (!get || !dbus_message_append_args(get, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        if (get) dbus_message_unref(get);
        return false;
    }
    DBusMessage* reply = Call(bus, get);
    if (!reply) return false;
    bool found = false;
    DBusMessageIter it, variant;
    if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&it, &variant);
        const int type = dbus_message_iter_get_arg_type(&variant);
        if (type == DBUS_TYPE_INT32) {
            dbus_int32_t v = 0;
            dbus_message_iter_get_basic(&variant, &v);
            value = v;
            found = true;
        } else if (type == DBUS_TYPE_INT64) {
            dbus_int64_t v = 0;
            dbus_message_iter_get_basic(&variant, &v);
            value = v;
            found = true;
        }
    }
    dbus_message_unref(reply);
    return found;
}

// RealtimeKit grants it to a process that bounds the CPU time its real-time
// threads may take without sleeping (RLIMIT_RTTIME) within its own maximum.
bool ThroughRealtimeKit(pid_t tid, int priority) {
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    Bus bus{dbus_bus_get_private(DBUS_BUS_SYSTEM, &error)};
    dbus_error_free(&error);
    if (!bus.connection) return false;
    // Otherwise libdbus would end the whole program if the bus went away.
    dbus_connection_set_exit_on_disconnect(bus.connection, FALSE);
    std::int64_t most = 0, rttime = 0;
    if (!Property(bus.connection, "MaxRealtimePriority", most) || most < 1) return false;
    if (!Property(bus.connection, "RTTimeUSecMax", rttime) || rttime <= 0) return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
    // In microseconds: with a maximum of 200000, a hard limit of 300000 or infinity becomes
    // 200000, while one of 100000 stays. This binds the whole process, and without privilege the
    // hard limit cannot be raised again.
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > static_cast<rlim_t>(rttime)) {
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(rttime);
        if (setrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
    }
    DBusMessage* make = dbus_message_new_method_call(kService, kObject, kService, "MakeThreadRealtimeWithPID");
    const dbus_uint64_t process = static_cast<dbus_uint64_t>(getpid()), thread = static_cast<dbus_uint64_t>(tid);
    // Asking for 20 where the service allows 10 sends 10.
    const dbus_uint32_t asked = static_cast<dbus_uint32_t>(std::min<std::int64_t>(priority, most));
    if (!make || !dbus_message_append_args(make, DBUS_TYPE_UINT64, &process, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32,
                                           &asked, DBUS_TYPE_INVALID)) {
        if (make) dbus_message_unref(make);
        return false;
    }
    DBusMessage* reply = Call(bus.connection, make);
    if (!reply) return false;
    const bool granted = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    dbus_message_unref(reply);
    return granted;
}

}  // namespace

bool MakeRealtime(pid_t tid, int priority, bool ask_realtime_kit) {
    // Zero would make sched_setscheduler act on the calling thread, and PulseOutput's loop_thread_
    // is zero until its first context callback.
    if (tid <= 0) return false;
    return Direct(tid, priority) || (ask_realtime_kit && ThroughRealtimeKit(tid, priority));
}

}  // namespace quobrel::fluid
