// The signature tests' main.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Requests to the loopback peer never go through a proxy the environment names.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
