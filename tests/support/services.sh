# Services the tests need, started by scripts/test and stopped when it ends.
# Sourced; defines services_start DIR and services_stop.
services_start() { :; }
services_stop() { :; }
