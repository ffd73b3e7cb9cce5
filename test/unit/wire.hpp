/*
 * Test helpers for protobuf wire bytes. hex writes each byte as two upper-case hex digits
 * separated by single spaces, so expected encodings read like the format. wire applies it to a
 * message serialised without required-field checks.
 */
#ifndef TOLVEK_TEST_UNIT_WIRE_HPP
#define TOLVEK_TEST_UNIT_WIRE_HPP

// Serialised messages as hex text, so wire bytes read like the format.

#include <google/protobuf/message_lite.h>

#include <cstdio>
#include <string>

inline std::string hex(std::string const& bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char c : bytes)
    {
        // buf fits a space, two digits and the terminator. The space is written before every byte
        // but the first, so bytes 0x08 0x96 become "08 96".
        std::snprintf(buf, sizeof(buf), out.empty() ? "%02X" : " %02X", c);
        out += buf;
    }
    return out;
}

inline std::string wire(google::protobuf::MessageLite const& message)
{
    std::string bytes;
    message.SerializePartialToString(&bytes);
    return hex(bytes);
}

inline std::string bytes_of(std::initializer_list<unsigned char> list)
{
    return std::string(list.begin(), list.end());
}

#endif
