"""vedized: a file-system client for a remote file store."""
