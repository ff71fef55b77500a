// A program of the tests' own started beside them (a server, a peer), with pipes to its standard input
// and from its standard output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts args[0] (a full path) with args: its standard output, and its errors too with errorsToo, into
// a pipe whose reading end comes to *output; its standard input from a pipe whose writing end comes to
// *input when input is not null. The pid, or -1 with errno's text in *error.
pid_t SpawnPiped(std::vector<std::string> args, int* output, int* input, bool errorsToo, std::string* error);
