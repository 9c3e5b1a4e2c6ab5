/*
 * Gives the device model one spelling for its channel names and JSON member names. The table lists
 * channels first and member names after them, and the channel namespace repeats the channels as
 * single constants for code that needs just one. Both are compile-time constants, with one object
 * shared by the files that include the header, so there is no start-up order to respect.
 */
#pragma once
// The channel names and JSON member names the device model shares, as one table in its fixed
// order, with a name for each channel.

#include <array>
#include <string_view>

namespace device {

// The position of an entry is part of the table's contract, so a new name must not shift the
// others. Index 0 is "/ravenna/settings", 6 is "/service/ravenna/query", 7 is the first member
// name, "path", and 63 is "channelCount". The size is written out: a 65th entry does not compile
// until it is raised, while removing an entry without lowering it leaves an empty view at the end.
// The "query" at index 11 is a member name and differs from the channel "/ravenna/query" at index
// 1.
inline constexpr std::array<std::string_view, 64> kJsonKeys = {"/ravenna/settings",
                                                               "/ravenna/query",
                                                               "/ravenna/status",
                                                               "/ravenna/meter",
                                                               "/service/ravenna/settings",
                                                               "/service/ravenna/commands",
                                                               "/service/ravenna/query",
                                                               "path",
                                                               "io",
                                                               "data",
                                                               "command",
                                                               "query",
                                                               "result",
                                                               "name",
                                                               "value",
                                                               "identity",
                                                               "network",
                                                               "hostname",
                                                               "interfaces",
                                                               "config",
                                                               "address",
                                                               "netmask",
                                                               "gateway",
                                                               "clock",
                                                               "id",
                                                               "domain",
                                                               "prio1",
                                                               "prio2",
                                                               "announce",
                                                               "sync",
                                                               "state",
                                                               "slaveOnly",
                                                               "master",
                                                               "delayMechanism",
                                                               "class",
                                                               "accuracy",
                                                               "offset",
                                                               "sec",
                                                               "nsec",
                                                               "ios",
                                                               "ins",
                                                               "outs",
                                                               "configured",
                                                               "configuration",
                                                               "capabilities",
                                                               "sampleRate",
                                                               "channelCountCapture",
                                                               "channelCountPlay",
                                                               "audioBlockSize",
                                                               "sessions",
                                                               "sinks",
                                                               "source",
                                                               "sources",
                                                               "code",
                                                               "streams",
                                                               "codec",
                                                               "frameSize",
                                                               "delay",
                                                               "stats",
                                                               "map",
                                                               "sdp",
                                                               "clockDomain",
                                                               "payload",
                                                               "channelCount"};

namespace channel {
// The seven constants repeat entries 0 to 6 of kJsonKeys in the same order. Nothing ties the two
// together at compile time, so a channel renamed here has to be renamed in the table as well. They
// are plain C strings: comparing two of them with == compares pointers, so one side should be a
// std::string or a string_view.
inline constexpr const char* kSettings = "/ravenna/settings";
inline constexpr const char* kQuery = "/ravenna/query";
inline constexpr const char* kStatus = "/ravenna/status";
inline constexpr const char* kMeter = "/ravenna/meter";
// The three service channels carry the prefix "/service" before the "/ravenna" of the others. Two
// of them end like an ordinary channel, so a test for the ending "/ravenna/settings" or
// "/ravenna/query" matches both; compare the whole name.
inline constexpr const char* kServiceSettings = "/service/ravenna/settings";
inline constexpr const char* kServiceCommands = "/service/ravenna/commands";
inline constexpr const char* kServiceQuery = "/service/ravenna/query";
}  // namespace channel

}  // namespace device
