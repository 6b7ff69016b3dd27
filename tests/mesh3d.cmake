# Mesh renderer: mesh files, transform and projection, depth-buffered fill.
qm_test(test_mesh3d SOURCES test_mesh_file.cpp test_mesh_transform.cpp test_mesh_fill.cpp
        LIBS mesh3d fx textmode)
