// The dashboard's plots.
