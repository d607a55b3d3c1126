message(FATAL_ERROR "The Windows platform side is not part of this build yet")
