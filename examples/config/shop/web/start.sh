#!/bin/sh
echo "web started"
