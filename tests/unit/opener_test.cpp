/*
 * These tests check platform::Opener against a fake file manager served on a private D-Bus session
 * bus. FileManagerOnPrivateBus starts a test bus and exports the ShowItems method of the
 * org.freedesktop.FileManager1 interface. It also claims that name, so a reveal request arrives in
 * on_call, which records the URIs and the startup id. A test then turns the default main context
 * until a call has been recorded. The second test checks inputs that reveal and open_url turn
 * down.
 */
#include "platform/desktop/opener.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A file manager on a private session bus that records what it is asked to show.
class FileManagerOnPrivateBus {
public:
    FileManagerOnPrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        // g_test_dbus_up points the session bus address at the private bus, so the g_bus_get_sync
        // call below connects there and not to the user's session.
        g_test_dbus_up(bus_);
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
            "</interface></node>",
            nullptr);
        // The vtable is static because it must outlive the registration. Only the method-call
        // handler is set.
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
        // A non-null reply means the RequestName call succeeded. The name itself is requested with
        // no flags.
        g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        EXPECT_NE(owned, nullptr);
    }
    ~FileManagerOnPrivateBus() {
        // Tears down in reverse order of setup: the object, then the connection, then the bus.
        g_dbus_connection_unregister_object(connection_, registration_);
        g_object_unref(connection_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    // Runs the default main context until a call arrives, at most a few seconds.
    bool wait_for_call() {
        // The deadline is five seconds. Each round handles pending events without blocking, then
        // sleeps for one millisecond.
        const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (shown_.empty() && g_get_monotonic_time() < until) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
        return !shown_.empty();
    }

    std::vector<std::string> shown_;
    std::string startup_id_;

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto& manager = *static_cast<FileManagerOnPrivateBus*>(self);
        if (std::string(method) == "ShowItems") {
            g_autofree const gchar** items = nullptr;
            const gchar* startup_id = nullptr;
            // "^a&s" borrows the strings into a newly allocated array, so g_autofree frees only
            // the array. "&s" borrows the startup id.
            g_variant_get(parameters, "(^a&s&s)", &items, &startup_id);
            for (const gchar** item = items; item && *item; ++item) {
                manager.shown_.emplace_back(*item);
            }
            manager.startup_id_ = startup_id;
        }
        // Every method call gets an empty reply, so the caller is not left waiting for a timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GTestDBus* bus_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
};

TEST(Opener, RevealAsksTheFileManagerToShowTheFileAsAFileUri) {
    FileManagerOnPrivateBus manager;
    platform::Opener opener;
    // The space in the path must become %20 in the file URI, while the parentheses stay as they
    // are.
    ASSERT_TRUE(opener.reveal("/home/ada/Downloads/plan (1).json"));
    ASSERT_TRUE(manager.wait_for_call());
    EXPECT_EQ(manager.shown_, std::vector<std::string>{"file:///home/ada/Downloads/plan%20(1).json"});
    EXPECT_EQ(manager.startup_id_, "");
}

TEST(Opener, RefusesWhatIsNoAbsoluteFileOrUri) {
    platform::Opener opener;
    // A relative path, an empty path and the root are all refused.
    for (const char* path : {"relative/plan.json", "", "/"}) {
        EXPECT_FALSE(opener.reveal(path)) << path;
    }
    // Only texts that fail before anything is launched.
    for (const char* url : {"", "not a url", "/just/a/path", "%zz://x"}) {
        EXPECT_FALSE(opener.open_url(url)) << url;
    }
}

}  // namespace
