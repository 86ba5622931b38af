// The translation unit of the precompiled-header targets: their headers are all they build.
