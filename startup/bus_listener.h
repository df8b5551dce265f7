#pragma once

// A bus that has not answered yet may be slow or may never answer. What its process does
// tells the two apart: a live bus takes its request in, or waits for the processor to do so;
// one that sleeps with the request untouched, or is stopped, will not answer.

enum class ListenerState { Working, Asleep, Stopped, Unknown };

// The scheduler state of the process that listens where a connected Unix socket leads
// (its credentials on the socket, its state in /proc): Working when running or waiting for
// the processor or the disk, Stopped when stopped or traced, Unknown when not visible or gone.
[[nodiscard]] ListenerState ListenerStateOf(int fd);

// Whether the other end of a connected Unix socket has read everything sent on it.
[[nodiscard]] bool PeerReadAll(int fd);
