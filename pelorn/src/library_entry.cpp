// libPelorn40.so: the objects of pelorn_core; GetSystem is its one export.
