#!/bin/sh
echo "queue depth 3"
