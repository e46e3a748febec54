// The precompiled header of the test targets is made with this source.
