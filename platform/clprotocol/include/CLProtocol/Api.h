/*
 * Keeps marked classes visible outside a shared library built with hidden symbols.
 */
#pragma once
#define CLPROTOCOL_API __attribute__((visibility("default")))
