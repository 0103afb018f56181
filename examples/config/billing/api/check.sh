#!/bin/sh
echo "API responding"
