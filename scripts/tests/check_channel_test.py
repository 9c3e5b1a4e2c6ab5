#!/usr/bin/env python3
"""Cases for scripts/check-channel, each a small tree in a temporary folder."""

import importlib.machinery
import os
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The script has no .py ending, so it is loaded by hand.
loader = importlib.machinery.SourceFileLoader("check_channel",
                                              os.path.join(HERE, "..", "check-channel"))
check_channel = types.ModuleType(loader.name)
loader.exec_module(check_channel)

SEND_FIELDS = """
LONG Send(ULONG track, LONGLONG value) {
    const channel::TrackValuePayload payload{track, 0, value};
    return SendCommand(202, 1, &payload, sizeof payload, nullptr, 0);
}
"""
SEND_BYTES = """
LONG Send(ULONG track, LONGLONG value) {
    BYTE payload[16] = {};
    std::memcpy(payload, &track, 4);
    std::memcpy(payload + 8, &value, 8);
    return SendCommand(202, 1, payload, sizeof payload, nullptr, 0);
}
"""


class CheckChannelTest(unittest.TestCase):
    CASES = [
        # (name, path -> text, faults expected)
        ("fields of the declared payload", {"tarn/kernel/a.cpp": SEND_FIELDS}, 0),
        ("a sent buffer written at byte 8", {"tarn/kernel/a.cpp": SEND_BYTES}, 1),
        ("the same in a test is not judged", {"tarn/kernel/tests/a.cpp": SEND_BYTES}, 0),
        ("the same below the two images is not judged", {"iodevices/a.cpp": SEND_BYTES}, 0),
        ("a payload word by number", {
            "vorak/a.cpp": "DWORD F(RtxCommandBlock& block) { return PayloadWord(block, 2); }"}, 1),
        ("the word read as the declared record", {
            "vorak/a.cpp": "DWORD F(RtxCommandBlock& b) { return ReadPayload<DWORD>(b); }"}, 0),
        ("member accessors by number", {
            "vorak/a.cpp": "void F(Payload& p) { Store(v, p.Int64(2)); p.SetByte(0, 1); }"}, 2),
        ("the mailbox payload indexed", {
            "vorak/a.cpp": "bool F(RtxCommandBlock& block) { return block.payload[0] != 0; }"},
         1),
        ("a record array by a same-file constant", {
            "vorak/a.cpp": "constexpr std::size_t kFrameSizeOffset = 56;\n"
                           "void F(const BYTE (&record)[kRtxPayloadSize]) {\n"
                           "    std::memcpy(&x, record + kFrameSizeOffset, 4);\n}\n"}, 1),
        ("the devices information read by byte", {
            "tarn/com/a.cpp": "BYTE info[channel::kIODevicesInfoRecordSize] = {};\n"
                              "ULONG s = info[11];\n"}, 1),
        ("an array's own size and a comment are not positions", {
            "tarn/kernel/a.cpp": "BYTE output[8] = {};  // output + 4 holds the second\n"
                                 "NodeRequest(5, nullptr, 0, output, sizeof output);\n"}, 0),
        ("an exchange stamp read as a plain word", {
            "vorak/a.cpp": "bool F(RtxControllerMemory& m) { return m.stamps.request == 1; }"},
         1),
        ("the stamps through their atomic accessors", {
            "tarn/kernel/a.cpp": "bool F(RtxControllerMemory& m) {\n"
                                 "    return RequestStamp(m).load() ==\n"
                                 "           AnswerStamp(m).load();\n}\n"},
         0),
        ("a buffer that crosses no channel", {
            "tarn/kernel/a.cpp": "char text[64];\nstd::memcpy(text + 4, name, 8);\n"}, 0),
    ]

    def test_cases(self):
        for name, files, expected in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    full = os.path.join(root, path)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "w") as f:
                        f.write(text)
                faults = check_channel.check(root)
                self.assertEqual(len(faults), expected, faults)

    def test_the_fault_names_its_place(self):
        faults = check_channel.faults_in("tarn/kernel/a.cpp", SEND_BYTES)
        self.assertEqual(faults, ["tarn/kernel/a.cpp:5: a number into the record buffer "
                                  "'payload': payload + 8"])


if __name__ == "__main__":
    unittest.main()
