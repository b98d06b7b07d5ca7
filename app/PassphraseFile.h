#pragma once

struct CommandLine;

// Reads the passphrase file the command line names, if any, into its
// settings (as a digest only). On failure says why on standard error and
// gives false: the program ends, as when its log file cannot be opened.
bool ReadPassphraseFile(CommandLine &options);
